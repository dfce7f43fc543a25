// TLRequestText: the texts of a consent prompt made from what a viewer sent.
// The requester's e-mail address and machine id come from a remote peer, so
// they are shown as one line of plain text: control characters (C0, DEL,
// C1, line and paragraph separators) and the bidirectional controls are
// removed, unpaired surrogates too, and the rest is cut to kMaxNameLength
// characters (with an ellipsis) so that a viewer can neither draw extra
// lines nor reorder the question the local user answers. Values that are
// not strings count as absent.
//
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

class ZDictionary;
class ZString;

namespace TLRequestText {

// The most characters of a requester's name the prompt shows.
inline constexpr size_t kMaxNameLength = 80;

// The text without the characters named above, cut to at most maxLength
// characters (a cut one ends with "…", counted in maxLength); empty for null.
std::u16string plainText(const ZString* text, size_t maxLength);
std::u16string plainText(const std::u16string& text, size_t maxLength);

// The name the prompt shows: the "email" string of the credentials when it
// has one (after plainText), otherwise the guest template (with "%s") filled
// with the "machineuid" string; with neither, the unnamed text, the name the
// Active Connections window gives a client without one.
std::u16string requesterName(const ZDictionary* credentials, const std::u16string& guestTemplate,
                             const std::u16string& unnamed);

// The template with its first "%s" replaced by the value (the rest of the
// template is taken as it stands: no other specifier is read).
std::u16string fill(const std::u16string& format, const std::u16string& value);

}  // namespace TLRequestText
