#include "ArborFoundation/App/ZCommandLine.h"

#include <cstring>
#include <new>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Logging/ZLoggerOutput.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZCommandLine);
Z_REGISTER_CLASS(ZCommandLine, &ZCommandLine::create);

const char kZCommandLineServiceInstall[] = "--service:install";

namespace {

constexpr int32_t kDebugLevel = kZLogDebug;

bool isText(const ZString* string, const char* literal) {
    return string && string->isEqual(ZString::constant(literal).get());
}

// An argument as a string: UTF-8, or, when it is not valid UTF-8, one
// character per byte.
ZRef<ZString> argumentString(const char* bytes) {
    if (ZRef<ZString> decoded = ZString::stringWithUTF8String(bytes))
        return decoded;
    size_t length = std::strlen(bytes);
    std::vector<ZChar> units(length);
    for (size_t i = 0; i < length; ++i)
        units[i] = static_cast<unsigned char>(bytes[i]);
    return ZString::stringWithCharacters(units.data(), length);
}

// Element i of an array of strings, or null.
const ZString* stringAt(const ZArray* array, uint64_t i) {
    if (!array || i >= array->count())
        return nullptr;
    return ZConformsTo<ZString>(array->objectAtIndexUnretained(i));
}

// Turns on the thread id and the tag of an output made at the debug level.
void showDebugFields(ZLoggerOutput& output, int32_t level) {
    if (level != kDebugLevel)
        return;
    output.setShowsThreadId(true);
    output.setShowsTag(true);
}

void applyLogLevel(const ZString* value, ZLogger* logger) {
    static const char kUsage[] = "Usage: --zloglevel=[debug|info|warn|none]";
    if (!value) {
        ZDebugPrint(kUsage);
        return;
    }
    // A value that is no level word still installs the output, at debug.
    int32_t level = kDebugLevel;
    bool isLevel = ZCommandLine::parseLogLevel(value, &level).ok();
    if (logger) {
        if (ZRef<ZLoggerOutputStdErr> output = ZLoggerOutputStdErr::create(level)) {
            showDebugFields(*output, level);
            logger->setStdErrOutput(output.get());
        }
    }
    if (!isLevel)
        ZDebugPrint(kUsage);
}

void applyLogFile(const ZString* value, ZLogger* logger) {
    static const char kUsage[] = "Usage: --zlogfile=[debug|info|warn|none],filename";
    if (!value) {
        ZDebugPrint(kUsage);
        return;
    }
    ZRef<ZArray> parts = value->componentsSeparatedByString(ZString::constant(",").get());
    if (!parts || parts->count() != 2) {
        ZDebugPrint(kUsage);
        return;
    }
    int32_t level = 0;
    if (ZCommandLine::parseLogLevel(stringAt(parts.get(), 0), &level).failed()) {
        ZDebugPrint(kUsage);
        return;
    }
    const ZString* path = stringAt(parts.get(), 1);
    ZRef<ZLoggerOutputStream> output = ZLoggerOutputStream::outputWithFile(level, path);
    if (!output) {
        ZDebugPrint("Failed to open %s", path ? path->UTF8String() : "");
        ZDebugPrint(kUsage);
        return;
    }
    showDebugFields(*output, level);
    if (logger)
        (void)logger->addOutput(output.get());  // a non-null output is always added
}

void applyStandardStream(const ZString* value, ZLogger* logger, bool isStdErr) {
    if (!value) {
        ZDebugPrint("loglevel expected");
        return;
    }
    int32_t level = 0;
    if (ZCommandLine::parseLogLevel(value, &level).failed()) {
        ZDebugPrint(isStdErr ? "bad argument to --zlog:stderr" : "bad argument to --zlog:stdout");
        return;
    }
    if (!logger)
        return;
    if (isStdErr) {
        if (ZRef<ZLoggerOutputStdErr> output = ZLoggerOutputStdErr::create(level))
            logger->setStdErrOutput(output.get());
    } else {
        if (ZRef<ZLoggerOutputStdOut> output = ZLoggerOutputStdOut::create(level))
            logger->setStdOutOutput(output.get());
    }
}

void applyMuteModule(const ZString* value, ZLogger* logger) {
    if (!value) {
        ZDebugPrint("bad argument to --zlog:mutemodule");
        return;
    }
    if (logger)
        logger->muteModule(value);
}

}  // namespace

ZCommandLine::ZCommandLine() : m_executablePath(ZString::string()), m_arguments(ZMutableArray::array()) {}

ZCommandLine::~ZCommandLine() = default;

ZRef<ZCommandLine> ZCommandLine::sharedInstance() { return ZSharedInstance<ZCommandLine>(); }

ZRef<ZObject> ZCommandLine::create() { return ZRef<ZObject>(new ZCommandLine); }

void* ZCommandLine::conformsTo(ZClassName name) { return ZConformsToChain<ZCommandLine, ZObject>(this, name); }

ZResult ZCommandLine::setArguments(int argc, const char* const* argv) {
    if (m_arguments)
        m_arguments->removeAllObjects();
    if (argc <= 0 || !argv)
        return kZOK;
    if (argv[0]) {
        if (ZRef<ZString> path = argumentString(argv[0]))
            m_executablePath = std::move(path);
    }
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || !m_arguments)
            continue;
        if (ZRef<ZString> argument = argumentString(argv[i]))
            Z_RETURN_IF_FAILED(m_arguments->addObject(argument.get()));
    }
    return kZOK;
}

ZRef<ZMutableArray> ZCommandLine::arguments() { return m_arguments; }

ZRef<ZString> ZCommandLine::executablePath() { return m_executablePath; }

bool ZCommandLine::configureLogging(ZLogger* logger, const ZString* stopAt) {
    if (!m_arguments)
        return false;
    bool hasLoggingOption = false;
    for (uint64_t i = 0; i < m_arguments->count(); ++i) {
        const ZString* argument = stringAt(m_arguments.get(), i);
        if (stopAt && argument && argument->isEqual(stopAt))
            break;
        if (applyLoggingOption(argument, logger))
            hasLoggingOption = true;
    }
    return hasLoggingOption;
}

bool ZCommandLine::applyLoggingOption(const ZString* argument, ZLogger* logger) {
    if (!argument)
        return false;
    // name=value: the name is the text before the first "=", the value the
    // text after it up to a second "=" (the rest is ignored, so a value
    // cannot hold "="). "--zlog:mutemodule=" thus names the option with an
    // empty value, which counts as no value.
    ZRef<ZString> name(const_cast<ZString*>(argument));
    ZRef<ZString> value;
    ZRef<ZString> equals = ZString::constant("=");
    ZRange first = argument->rangeOfStringWithOptions(equals.get(), 0);
    if (first.location != ZNotFound) {
        name = argument->substringToIndex(first.location);
        ZRef<ZString> rest = argument->substringFromIndex(first.location + first.length);
        ZRange second = rest ? rest->rangeOfStringWithOptions(equals.get(), 0) : ZRange{ZNotFound, 0};
        value = second.location != ZNotFound ? rest->substringToIndex(second.location) : rest;
        if (value && value->length() == 0)
            value = nullptr;
    }
    if (isText(name.get(), "--zloglevel"))
        applyLogLevel(value.get(), logger);
    else if (isText(name.get(), "--zlogfile"))
        applyLogFile(value.get(), logger);
    else if (isText(name.get(), "--zlog:stderr"))
        applyStandardStream(value.get(), logger, /*isStdErr=*/true);
    else if (isText(name.get(), "--zlog:stdout"))
        applyStandardStream(value.get(), logger, /*isStdErr=*/false);
    else if (isText(name.get(), "--zlog:mutemodule"))
        applyMuteModule(value.get(), logger);
    else
        return false;
    return true;
}

ZResult ZCommandLine::parseLogLevel(const ZString* word, int32_t* level) {
    static const char* const kLevels[] = {"none", "warn", "info", "debug"};
    for (int32_t i = 0; i < 4; ++i) {
        if (isText(word, kLevels[i])) {
            if (level)
                *level = i;
            return kZOK;
        }
    }
    return kZErrFail;
}
