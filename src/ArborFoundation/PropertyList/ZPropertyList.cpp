#include "ArborFoundation/PropertyList/ZPropertyList.h"

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyListFile.h"
#include "ArborFoundation/PropertyList/ZPropertyListWriter.h"
#include "ArborFoundation/Streams/ZDataOutputStream.h"
#include "ArborFoundation/Text/ZString.h"

ZRef<ZMutableData> ZPropertyList::dataWithPropertyList(MObject* root, bool unique) {
    ZRef<ZMutableData> data = ZMutableData::data();
    if (!data)
        return nullptr;
    ZRef<ZDataOutputStream> stream = ZDataOutputStream::streamWithData(data.get());
    if (!stream)
        return nullptr;
    if (ZCheckResult(writeToStream(root, stream.get(), unique)).failed())
        return nullptr;
    return data;
}

ZRef<ZMutableData> ZPropertyList::binaryDataWithPropertyList(MObject* root) {
    return dataWithPropertyList(root, /*unique=*/true);
}

ZResult ZPropertyList::appendToData(MObject* root, ZMutableData* data) {
    if (!data)
        return kZErrInvalidArguments;
    return ZCheckResult(ZPropertyListWriter::appendPropertyListToData(root, /*unique=*/true, data));
}

ZResult ZPropertyList::writeToStream(MObject* root, ZOutputStream* stream, bool unique) {
    if (!stream)
        return kZErrInvalidArguments;
    ZRef<ZPropertyListWriter> writer = ZPropertyListWriter::writerWithStream(stream);
    if (!writer)
        return kZErrFail;
    return ZCheckResult(writer->writePropertyList(root, unique));
}

ZResult ZPropertyList::writeToFile(MObject* root, const ZString* path, bool unique) {
    const char* utf8 = path ? path->UTF8String() : nullptr;
    if (!utf8 || !*utf8)
        return kZErrFail;
    // The whole list is made first, so a graph that cannot be written never
    // touches the file.
    ZRef<ZMutableData> data = ZMutableData::data();
    if (!data)
        return kZErrFail;
    ZRef<ZDataOutputStream> stream = ZDataOutputStream::streamWithData(data.get());
    if (!stream)
        return kZErrFail;
    ZResult r = ZCheckResult(writeToStream(root, stream.get(), unique));
    if (r.failed())
        return r;
    return ZCheckResult(ZPropertyListWriteFile(utf8, data->bytes(), data->length()));
}

ZResult ZPropertyList::writeToFileUnique(MObject* root, const ZString* path) {
    return writeToFile(root, path, /*unique=*/true);
}

ZRef<ZObject> ZPropertyList::propertyListWithContentsOfFile(const ZString* path) {
    const char* utf8 = path ? path->UTF8String() : nullptr;
    if (!utf8)
        return nullptr;
    ZRef<ZData> data = ZPropertyListReadFile(utf8, kZPropertyListLargestFile);
    return propertyListWithData(data.get());
}
