// TLASettingsManager: writes the settings to a "tlasettings" file and reads
// them back. The file is INI text (ZPropertyListINI): a header comment, the
// keys in a fixed order under their file names with help comments, CR LF
// line ends, UTF-8 without a byte-order mark. Export renames keys, turns the
// access-code values into words and drops what the file never holds; import
// renames back, validates every value and reports the first problem as a
// text (and, for a line that is no entry, its number).
//
// The file holds the access code and the proxy password: export writes it
// readable by the owner only, through a new file renamed over the old one,
// and nothing here logs a value.
//
// A manager is made for one export or one import, on one thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MTLAgentDefaults;
class ZArray;
class ZData;
class ZDictionary;
class ZMutableDictionary;
class ZString;

class TLASettingsManager : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The error of a file that cannot be read or parsed.
    static constexpr const char* kParseError = "Error while parsing .ini file";

    static ZRef<TLASettingsManager> create();

    void* conformsTo(ZClassName name) override;

    // Keeps a mutable copy of the settings to export (settings key names);
    // null is ignored.
    void setSettings(const ZDictionary* settings);
    // The text of the file the settings make.
    ZRef<ZData> exportData() const;
    // Writes that text to path, mode 0600, replacing the file whole. kZOK or
    // the writer's failure; no error text is set.
    ZResult exportToFile(const ZString* path);

    // The validated settings of the file (settings key names), or null with
    // lastError (and for a syntax error lastErrorLine) set. defaults gives
    // the values of keys the file leaves out.
    ZRef<ZMutableDictionary> importFromFile(const ZString* path, MTLAgentDefaults* defaults);
    // The same for the file's bytes.
    ZRef<ZMutableDictionary> importFromData(const ZData* data, MTLAgentDefaults* defaults);

    // The problem of the last import, or null.
    ZString* lastError() const { return m_lastError.get(); }
    // The 1-based line of the last import's syntax error (every line
    // counted); -1 for any other outcome.
    int64_t lastErrorLine() const { return m_lastErrorLine; }

protected:
    TLASettingsManager();
    ~TLASettingsManager() override;

private:
    // Sets the last error to the (translated) text; answers null for the
    // caller to return.
    ZRef<ZMutableDictionary> fail(const char* text, int64_t line = -1);
    // The file's dictionary of the kept settings.
    ZRef<ZMutableDictionary> fileDictionary() const;
    ZRef<ZMutableDictionary> validate(ZDictionary* parsed, MTLAgentDefaults* defaults);

    ZRef<ZMutableDictionary> m_settings;
    ZRef<ZDictionary> m_toFile;     // settings key -> file key
    ZRef<ZDictionary> m_fromFile;   // file key -> settings key
    ZRef<ZDictionary> m_comments;   // file key -> help text
    ZRef<ZArray> m_keyOrder;        // file keys in writing order
    ZRef<ZString> m_lastError;
    int64_t m_lastErrorLine = -1;
};
