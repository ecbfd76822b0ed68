// The text a page must show for message `id`: the agreed wording (MessageWording.h), except the
// terms of use, whose wording is the program's own and comes from its catalogue. Empty when
// neither has the message.
#pragma once

#include <string>

#include "res/MessageCatalogue.h"
#include "MessageWording.h"

inline std::wstring PageWording(unsigned id)
{
    const wchar_t* text = id == kTermsOfUseId ? CatalogueMessage(id) : WordingOf(id);
    return text != nullptr ? text : L"";
}
