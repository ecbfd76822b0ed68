// The message catalogue as a table in the program's code, for builds that have no
// resources to load from: the native tests and the checks of the built resources.
// The Windows program itself loads its messages from its string table.
#pragma once

#include <cstddef>

struct CatalogueEntry {
    unsigned id;
    const wchar_t* text;
};

// Every message, in ascending id order.
struct CatalogueRange {
    const CatalogueEntry* first;
    const CatalogueEntry* last;
    const CatalogueEntry* begin() const { return first; }
    const CatalogueEntry* end() const { return last; }
};

CatalogueRange CatalogueEntries();

// The text of message `id`, or nullptr when the catalogue has no such message.
const wchar_t* CatalogueMessage(unsigned id);
