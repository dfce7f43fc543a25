#include "ArborModules/Reports/ZDrive.h"

#include <cstdio>
#include <cstring>

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ZDrivesDBTable.h"

Z_DEFINE_CLASS_NAME(ZDrive);

namespace {

constexpr const char* kRawFormats[] = {
    "raw8",         "raw16",         "raw48",       "hex48",       "raw56",       "hex56",   "raw64",
    "hex64",        "raw16(raw16)",  "raw16(avg16)", "raw24(raw8)", "raw24/raw24", "raw24/raw32",
    "sec2hour",     "min2hour",      "halfmin2hour", "msec24hour32", "tempminmax", "temp10x",
};
constexpr int32_t kRaw64 = 7;
constexpr int32_t kHex64 = 8;

struct FirmwareBug {
    const char* name;
    int32_t flag;
};
constexpr FirmwareBug kFirmwareBugs[] = {
    {"none", 0x01}, {"nologdir", 0x02}, {"samsung", 0x04}, {"samsung2", 0x08}, {"samsung3", 0x10}, {"xerrorlba", 0x20},
};

struct OldArgument {
    const char* old;
    const char* replacement;
};
constexpr OldArgument kOldArguments[] = {
    {"9,halfminutes", "9,halfmin2hour,Power_On_Half_Minutes"},
    {"9,minutes", "9,min2hour,Power_On_Minutes"},
    {"9,seconds", "9,sec2hour,Power_On_Seconds"},
    {"9,temp", "9,tempminmax,Temperature_Celsius"},
    {"192,emergencyretractcyclect", "192,raw48,Emerg_Retract_Cycle_Ct"},
    {"193,loadunload", "193,raw24/raw24"},
    {"194,10xCelsius", "194,temp10x,Temperature_Celsius_x10"},
    {"194,unknown", "194,raw48,Unknown_Attribute"},
    {"197,increasing", "197,raw48+,Total_Pending_Sectors"},
    {"198,offlinescanuncsectorct", "198,raw48,Offline_Scan_UNC_SectCt"},
    {"198,increasing", "198,raw48+,Total_Offl_Uncorrectabl"},
    {"200,writeerrorcount", "200,raw48,Write_Error_Count"},
    {"201,detectedtacount", "201,raw48,Detected_TA_Count"},
    {"220,temp", "220,tempminmax,Temperature_Celsius"},
};

// Longest option argument and attribute field the syntax reads.
constexpr size_t kArgumentLength = 80;
constexpr size_t kFieldLength = 32;

}  // namespace

ZRef<ZDrive> ZDrive::create(const ZDriveEntry* defaults, const ZDriveEntry* matched, int32_t kind) {
    ZRef<ZDrive> drive(new ZDrive(kind));
    drive->m_matched = matched;
    // A failing parse keeps what it set before the failure.
    if (defaults)
        (void)drive->parsePresets(defaults->presets, 0);
    if (matched)
        (void)drive->parsePresets(matched->presets, kind == kZDriveKindDrive ? 1 : 0);
    return drive;
}

ZRef<ZDrive> ZDrive::createEmpty(int32_t kind) { return ZRef<ZDrive>(new ZDrive(kind)); }

ZDrive::ZDrive(int32_t kind) : m_kind(kind) {}

ZDrive::~ZDrive() = default;

void* ZDrive::conformsTo(ZClassName name) { return ZConformsToChain<ZDrive, ZObject>(this, name); }

int32_t ZDrive::kindOfFamily(const char* family) {
    if (!family)
        return kZDriveKindDrive;
    if (std::strcmp(family, "DEFAULT") == 0)
        return kZDriveKindDefault;
    if (std::strncmp(family, "USB:", 4) == 0)
        return kZDriveKindUSBBridge;
    return kZDriveKindDrive;
}

int32_t ZDrive::rawFormatOfName(const std::string& name) {
    for (size_t i = 0; i < sizeof kRawFormats / sizeof kRawFormats[0]; ++i) {
        if (name == kRawFormats[i])
            return static_cast<int32_t>(i + 1);
    }
    return 0;
}

bool ZDrive::parsePresets(const char* presets, int32_t priority) {
    if (!presets)
        return true;
    const char* at = presets;
    for (;;) {
        while (*at == ' ' || *at == '\t')
            ++at;
        if (!*at)
            return true;
        char letter = 0;
        char argument[kArgumentLength + 1] = {};
        int consumed = -1;
        // An option letter and an argument of up to 80 characters that ends
        // at a blank.
        if (std::sscanf(at, "-%c %80[^ ]%n", &letter, argument, &consumed) < 2 || consumed <= 0)
            return false;
        switch (letter) {
        case 'v':
            if (m_kind == kZDriveKindUSBBridge || !parseAttributeDefinition(argument, priority))
                return false;
            break;
        case 'F': {
            if (m_kind != kZDriveKindDrive)
                return false;
            bool isKnown = false;
            for (const FirmwareBug& bug : kFirmwareBugs) {
                if (std::strcmp(argument, bug.name) == 0) {
                    m_firmwareBugs |= bug.flag;
                    isKnown = true;
                }
            }
            if (!isKnown)
                return false;
            break;
        }
        case 'd':
            if (m_kind != kZDriveKindUSBBridge)
                return false;
            m_deviceType = argument;
            break;
        default:
            return false;
        }
        at += consumed;
    }
}

bool ZDrive::parseAttributeDefinition(const std::string& given, int32_t priority) {
    std::string argument = given;
    for (const OldArgument& old : kOldArguments) {
        if (argument == old.old) {
            argument = old.replacement;
            break;
        }
    }
    const char* text = argument.c_str();
    const int length = static_cast<int>(argument.size());
    char format[kFieldLength + 1] = {};
    char name[kFieldLength + 1] = {};
    char type[4] = {};
    int afterFormat = -1, afterName = -1, afterType = -1;
    int id = 0;
    bool isAll = false;
    if (std::strncmp(text, "N,", 2) == 0) {
        // Every attribute: the whole text must end after the format or the name.
        (void)std::sscanf(text, "N,%32[^,]%n,%32[^,]%n", format, &afterFormat, name, &afterName);
        if (!(afterFormat == length || afterName == length))
            return false;
        isAll = true;
    } else {
        const int fields = std::sscanf(text, "%d,%32[^,]%n,%32[^,]%n,%3[DHS]%n", &id, format, &afterFormat, name,
                                       &afterName, type, &afterType);
        if (fields < 2 || id < 1 || id > 255)
            return false;
        // The drive type is for the default presets only.
        const bool endsAfterType = afterType == length && priority == 0;
        if (!(afterFormat == length || afterName == length || endsAfterType))
            return false;
        if (afterType != length)
            type[0] = '\0';
    }

    int32_t flags = 0;
    std::string formatName = format;
    if (!formatName.empty() && formatName.back() == '+') {
        formatName.pop_back();
        flags |= kZAttributeIncreasing;
    }
    std::string byteOrder;
    const size_t colon = formatName.find(':');
    if (colon != std::string::npos) {
        if (priority == 0)
            return false;
        char order[9] = {};
        int nameEnd = -1, orderEnd = -1;
        (void)std::sscanf(formatName.c_str(), "%*[^:]%n:%8[012345rvwz]%n", &nameEnd, order, &orderEnd);
        if (nameEnd < 0 || orderEnd != static_cast<int>(formatName.size()))
            return false;
        byteOrder = order;
        formatName.resize(static_cast<size_t>(nameEnd));
        if (byteOrder.find('v') != std::string::npos)
            flags |= kZAttributeNoNormalized | kZAttributeNoWorst;
        if (byteOrder.find('w') != std::string::npos)
            flags |= kZAttributeNoWorst;
    }
    const int32_t rawFormat = rawFormatOfName(formatName);
    if (rawFormat == 0)
        return false;
    if ((rawFormat == kRaw64 || rawFormat == kHex64) && byteOrder.empty())
        flags |= kZAttributeNoNormalized | kZAttributeNoWorst;
    if (type[0]) {
        if (std::strcmp(type, "HDD") == 0)
            flags |= kZAttributeHDDOnly;
        else if (std::strcmp(type, "SSD") == 0)
            flags |= kZAttributeSSDOnly;
        else
            return false;
    }
    ZRef<ZString> nameText = name[0] ? ZString::stringWithUTF8String(name) : nullptr;
    if (isAll) {
        for (ZAttributeDefinition& definition : m_definitions) {
            if (definition.priority < priority)
                store(definition, nameText, rawFormat, priority, flags, byteOrder);
        }
        return true;
    }
    ZAttributeDefinition& definition = m_definitions[id];
    if (priority < definition.priority)
        return true;
    store(definition, nameText, rawFormat, priority, flags, byteOrder);
    return true;
}

void ZDrive::store(ZAttributeDefinition& definition, const ZRef<ZString>& name, int32_t format, int32_t priority,
                   int32_t flags, const std::string& byteOrder) {
    if (name)
        definition.name = name;
    definition.rawFormat = format;
    definition.priority = priority;
    definition.flags = flags;
    definition.byteOrder = byteOrder.substr(0, 8);
}
