// TLAgentPrefs: moves the whole settings record between memory and a
// key-value settings store (the service loads it at start-up and saves it
// whenever it takes new settings), turns an imported settings dictionary into
// a record and a services list, and holds the list codecs that the store and
// the settings file share (lists are arrays in the record and one text of
// their elements joined by "," outside it).
//
// No state: every function may run on any thread, on objects that thread
// owns. Logs name keys, never values: the access code, the proxy password
// and the settings password hash stay out of every line.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class MTLAgentDefaults;
class TLAgentSettings;
class ZAppSettings;
class ZArray;
class ZDictionary;
class ZMutableArray;
class ZString;

namespace TLAgentPrefs {

// The gateway the service uses when none is stored.
inline constexpr char kDefaultGatewayURL[] = "https://gateway.telvane.com/";
// The update check interval when none is stored (seconds).
inline constexpr int32_t kDefaultAppcastCheckInterval = 21600;

// Fills the fresh record from the store, taking what the store lacks from
// defaults. Keys it does not set are left as the record had them.
void load(MTLAgentDefaults* defaults, ZAppSettings* store, TLAgentSettings* settings);
// Writes every stored key of the record, and the services list (an array of
// TLWardenDesc, or null to remove the stored one), then synchronises the
// store; a failure to synchronise is logged.
void save(const TLAgentSettings* settings, const ZArray* services, ZAppSettings* store);
// The record of the defaults alone: what load gives from an empty store
// (null defaults: the process's table).
ZRef<TLAgentSettings> defaultSettings(MTLAgentDefaults* defaults);
// Applies an imported settings dictionary (settings key names, as the
// settings file's import gives it) to the record: the file's values over the
// defaults, so that every key the file does not name takes its default. Sets
// services to the list of TLWardenDesc it describes (possibly empty).
void importACLAndServices(MTLAgentDefaults* defaults, const ZDictionary* imported, TLAgentSettings* settings,
                          ZRef<ZMutableArray>& services);

// The array a ZData holding a binary property list describes, or null when
// value is no such data or its root is no array.
ZRef<ZArray> propertyListArray(MObject* value);

// Each element's integer value in decimal, joined by ","; "" for an empty
// or null array.
ZRef<ZString> portListText(const ZArray* ports);
// The elements (texts) joined by ","; "" for an empty or null array.
ZRef<ZString> textListText(const ZArray* texts);
// The ports of the text ("5900,5901"), or null when a piece is no decimal
// number or lies outside 1 to 65535. "" gives an empty array.
ZRef<ZMutableArray> parsePortList(const ZString* text);
// The URLs of the text, each trimmed, or null when a piece does not parse
// as a URL. "" gives an empty array.
ZRef<ZMutableArray> parseURLList(const ZString* text);
// The pieces of the text between its "," as they stand (not trimmed; a ","
// at either end leaves an empty piece there). "" gives an empty array.
ZRef<ZMutableArray> splitList(const ZString* text);
// The pieces of the text, each trimmed; none is refused. "" gives an empty
// array.
ZRef<ZMutableArray> parseTextList(const ZString* text);

// The decimal integer of the text (white space around it allowed): false for
// anything else and for a number outside the signed 64-bit range, which is
// never taken as a wrapped value.
bool parseInteger(const ZString* text, int64_t* value);

}  // namespace TLAgentPrefs
