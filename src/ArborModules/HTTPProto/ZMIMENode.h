// ZMIMENode: one part of a multipart/form-data body: its header fields, its
// body, and the form field's name and optional file name taken from its
// Content-Disposition. The class also writes a list of parts as one body with
// a fresh boundary, and splits such a body back into parts.
//
// No lock: a node belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZData;
class ZMutableArray;
class ZMutableDictionary;
class ZString;

class ZMIMENode : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new node with no header fields, data, name or file name.
    static ZRef<ZMIMENode> node();
    // A new text field: the text in UTF-8 as data, the content type
    // "text/plain; charset=utf-8", and the name.
    static ZRef<ZMIMENode> nodeWithString(const ZString* name, const ZString* text);

    void* conformsTo(ZClassName name) override;

    // The live header fields. Parsed parts hold their names in lower case;
    // the node's own operations use "content-type" and "content-disposition".
    ZRef<ZMutableDictionary> headers() const;
    // Stores a field under exactly that name.
    void setHeaderValue(const ZString* value, const ZString* name);

    ZRef<ZData> data() const;
    // Keeps the data (not copied), then takes name and file name again from
    // the Content-Disposition field; either becomes null when the field or
    // the parameter is missing. Set the data before name and file name.
    void setData(ZData* data);
    ZRef<ZString> contentType() const;
    void setContentType(const ZString* value);
    ZRef<ZString> name() const;
    void setName(const ZString* name);
    ZRef<ZString> filename() const;
    void setFilename(const ZString* filename);

    // A parameter of the Content-Disposition field: the pieces between ";"
    // (outside quotes) are searched for one that names the parameter
    // (ignoring ASCII case) followed by "="; its value without surrounding
    // quotes (backslash escapes undone). Null when the field or the
    // parameter is missing.
    ZRef<ZString> dispositionParameter(const char* parameter) const;

    // The multipart body of the parts, in order, and in *boundary (may be
    // null) the boundary chosen: eight lower-case letters a-y that occur in
    // no part's data. Names and file names have '"', CR and LF written as
    // %22, %0D and %0A. Null when no boundary could be found.
    static ZRef<ZData> multipartData(const ZArray* parts, ZRef<ZString>* boundary);
    // The parts of a multipart body, or null when the body is malformed: it
    // must start with the boundary line, every part needs a blank line
    // before the next delimiter, and the last delimiter must be followed by
    // "--" and a line end. All or nothing.
    static ZRef<ZMutableArray> partsFromMultipartData(const ZData* data, const ZString* boundary);

    // Fills the header fields from a part's header block (lines ended by CR
    // LF). True when the block ended with an empty line; false at a line
    // without ":" or text without a further line end. Fields read before a
    // failure are kept.
    bool parseHeaders(const ZString* text);

protected:
    ZMIMENode();
    ~ZMIMENode() override;

private:
    ZRef<ZMutableDictionary> m_headers;  // ZString name -> ZString value
    ZRef<ZData> m_data;
    ZRef<ZString> m_name;
    ZRef<ZString> m_filename;
};
