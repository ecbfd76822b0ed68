/*
 * Finds message texts by binary search in a table compiled into the program, and hands out that
 * table as a range.
 */
#include "res/MessageCatalogue.h"

#include <algorithm>
#include <iterator>

namespace {
// Generated from res/messages.txt at build time, sorted by id.
const CatalogueEntry kEntries[] = {
#include "MessageCatalogueData.inc"
};
}  // namespace

CatalogueRange CatalogueEntries()
{
    return {std::begin(kEntries), std::end(kEntries)};
}

const wchar_t* CatalogueMessage(unsigned id)
{
    const CatalogueEntry* found = std::lower_bound(
        std::begin(kEntries), std::end(kEntries), id,
        [](const CatalogueEntry& entry, unsigned wanted) { return entry.id < wanted; });
    // The search stops at the first id not below `id`, which in a gap is another message's entry.
    return found != std::end(kEntries) && found->id == id ? found->text : nullptr;
}
