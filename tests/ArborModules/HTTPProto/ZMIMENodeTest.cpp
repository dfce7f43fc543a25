#include "ArborModules/HTTPProto/ZMIMENode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/System/ZRandom.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

ZRef<ZMIMENode> part(const char* name, const std::string& data, const char* type, const char* filename = nullptr) {
    ZRef<ZMIMENode> node = ZMIMENode::node();
    node->setData(dataOf(data).get());
    if (type)
        node->setContentType(Z(type).get());
    node->setName(Z(name).get());
    if (filename)
        node->setFilename(Z(filename).get());
    return node;
}

ZMIMENode* partAt(const ZArray* parts, uint64_t i) { return ZConformsTo<ZMIMENode>(parts->objectAtIndexUnretained(i)); }

std::string hexDecode(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hexEncode(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The parts of a received body read through a request, as the service does.
ZRef<ZMutableArray> partsThroughRequest(const std::string& contentType, const std::string& body) {
    ZRef<ZMutableHTTPRequest> request =
        ZHTTPRequest::requestWithURL(ZURL::URLWithString(Z("http://127.0.0.1/upload").get()).get());
    request->header()->setValue("Content-Type", Z(contentType).get());
    request->setBodyData(dataOf(body).get());
    return request->parts();
}

// A random source whose first draws all answer 0 (boundary "aaaaaaaa"),
// then 1 ("bbbbbbbb") when s_zeroDraws runs out.
int s_zeroDraws = 0;
bool scriptedRandom(void* buffer, uint32_t length) {
    uint8_t fill = s_zeroDraws > 0 ? 0 : 1;
    if (s_zeroDraws > 0)
        --s_zeroDraws;
    std::memset(buffer, 0, length);
    static_cast<uint8_t*>(buffer)[0] = fill;
    return true;
}

constexpr char kBinaryBytes[] = "\x00\x01\xff\r\n--not a boundary\r\n\r\nend";
const std::string kBinary(kBinaryBytes, sizeof kBinaryBytes - 1);

}  // namespace

TEST(ZMIMENode, WritesTheDocumentedLayout) {
    ZRef<ZMutableArray> parts = ZMutableArray::array();
    EXPECT_TRUE(parts->addObject(ZMIMENode::nodeWithString(Z("a").get(), Z("one").get()).get()).ok());
    EXPECT_TRUE(parts->addObject(part("b", "two", nullptr, "f.txt").get()).ok());
    ZRef<ZString> boundary;
    ZRef<ZData> body = ZMIMENode::multipartData(parts.get(), &boundary);
    ASSERT_TRUE(body);
    const std::string b = str(boundary);
    ASSERT_EQ(b.size(), 8u);
    EXPECT_EQ(bytesOf(body.get()),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\none"
              "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"b\"; filename=\"f.txt\"\r\nContent-Type: \r\n\r\ntwo"
              "\r\n--" + b + "--\r\n\r\n");

    ZRef<ZData> empty = ZMIMENode::multipartData(ZMutableArray::array().get(), &boundary);
    EXPECT_EQ(bytesOf(empty.get()), "\r\n--" + str(boundary) + "--\r\n\r\n");
    // ...which does not parse: it begins with a line end.
    EXPECT_TRUE(ZMIMENode::partsFromMultipartData(empty.get(), boundary.get()).isNull());
}

TEST(ZMIMENode, RoundTrip) {
    ZRef<ZMutableArray> parts = ZMutableArray::array();
    EXPECT_TRUE(parts->addObject(ZMIMENode::nodeWithString(Z("text").get(), Z("caf\xc3\xa9").get()).get()).ok());
    EXPECT_TRUE(parts->addObject(part("blob", kBinary, "application/octet-stream", "x.bin").get()).ok());
    EXPECT_TRUE(parts->addObject(part("empty", "", "text/plain").get()).ok());
    ZRef<ZString> boundary;
    ZRef<ZData> body = ZMIMENode::multipartData(parts.get(), &boundary);
    ZRef<ZMutableArray> parsed = ZMIMENode::partsFromMultipartData(body.get(), boundary.get());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->count(), parts->count());
    for (uint64_t i = 0; i < parts->count(); ++i) {
        ZMIMENode* written = partAt(parts.get(), i);
        ZMIMENode* read = partAt(parsed.get(), i);
        EXPECT_EQ(str(read->name()), str(written->name()));
        EXPECT_EQ(str(read->filename()), str(written->filename()));
        EXPECT_EQ(str(read->contentType()), str(written->contentType()));
        EXPECT_EQ(bytesOf(read->data().get()), bytesOf(written->data().get()));
        // Parsed parts hold their field names in lower case.
        EXPECT_TRUE(read->headers()->objectForKey(Z("content-disposition").get()));
    }
}

TEST(ZMIMENode, BoundaryLettersAndCollisions) {
    ZRef<ZMutableArray> none = ZMutableArray::array();
    for (int i = 0; i < 500; ++i) {
        ZRef<ZString> boundary;
        ZMIMENode::multipartData(none.get(), &boundary);
        for (char c : str(boundary))
            ASSERT_TRUE(c >= 'a' && c <= 'y') << str(boundary);
    }

    // The first draws give a boundary that occurs in the data: the writer
    // draws again.
    ZRef<ZMutableArray> parts = ZMutableArray::array();
    EXPECT_TRUE(parts->addObject(part("p", "xxaaaaaaaaxx", "text/plain").get()).ok());
    s_zeroDraws = 8;
    ZSetSecureRandomSourceForTesting(&scriptedRandom);
    ZRef<ZString> boundary;
    ZRef<ZData> body = ZMIMENode::multipartData(parts.get(), &boundary);
    // Every draw collides: the writer gives up instead of looping forever.
    s_zeroDraws = 1000000;
    ZRef<ZData> hopeless = ZMIMENode::multipartData(parts.get(), nullptr);
    ZSetSecureRandomSourceForTesting(nullptr);
    EXPECT_EQ(str(boundary), "bbbbbbbb");
    EXPECT_TRUE(body);
    EXPECT_TRUE(hopeless.isNull());
}

TEST(ZMIMENode, MalformedBodiesAreRefused) {
    const std::string good = "--bnd\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--bnd--\r\n";
    ASSERT_TRUE(ZMIMENode::partsFromMultipartData(dataOf(good).get(), Z("bnd").get()));
    const char* bad[] = {
        "preamble\r\n--bnd\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--bnd--\r\n",
        "--bnd\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--bnd--",
        "--bnd\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue",
        "--bnd\r\nContent-Disposition: form-data; name=\"a\"\r\nvalue\r\n--bnd\r\nX: y\r\n\r\nz\r\n--bnd--\r\n",
        "--bnd\r\nno blank line\r\n--bnd--\r\n",
        "--bnd",
        "",
    };
    for (const char* body : bad)
        EXPECT_TRUE(ZMIMENode::partsFromMultipartData(dataOf(body).get(), Z("bnd").get()).isNull()) << body;
    EXPECT_TRUE(ZMIMENode::partsFromMultipartData(nullptr, Z("bnd").get()).isNull());
    EXPECT_TRUE(ZMIMENode::partsFromMultipartData(dataOf(good).get(), Z("").get()).isNull());

    // A header block with a line without ":" keeps what came before it.
    const std::string partial = "--bnd\r\ncontent-type: a/b\r\ngarbage\r\n\r\nv\r\n--bnd--\r\n";
    ZRef<ZMutableArray> parts = ZMIMENode::partsFromMultipartData(dataOf(partial).get(), Z("bnd").get());
    ASSERT_TRUE(parts);
    EXPECT_EQ(str(partAt(parts.get(), 0)->contentType()), "a/b");
    EXPECT_TRUE(partAt(parts.get(), 0)->name().isNull());
}

TEST(ZMIMENode, DispositionParameters) {
    struct Case {
        const char* field;
        const char* name;
        const char* filename;
    };
    const Case cases[] = {
        {"form-data; filename=\"f.txt\"; name=\"n\"", "n", "f.txt"},
        {"form-data; name=\"a;b\"; filename=\"x;y.txt\"", "a;b", "x;y.txt"},
        {"form-data; names=\"wrong\"; name=\"right\"", "right", nullptr},
        {"form-data; name=plain", "plain", nullptr},
        {"form-data; NAME = \"spaced\"", "spaced", nullptr},
        {"form-data; name=\"q\\\"uote\"", "q\"uote", nullptr},
        {"form-data; name=\"\"", "", nullptr},
        {"form-data", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ZRef<ZMIMENode> node = ZMIMENode::node();
        node->setHeaderValue(Z(c.field).get(), Z("content-disposition").get());
        node->setData(dataOf("").get());
        EXPECT_EQ(str(node->name()), c.name ? c.name : "(null)") << c.field;
        EXPECT_EQ(str(node->filename()), c.filename ? c.filename : "(null)") << c.field;
    }

    // Quotes and line ends in names cannot break the part's head.
    ZRef<ZMutableArray> parts = ZMutableArray::array();
    EXPECT_TRUE(parts->addObject(part("evil\"\r\nX-Injected: 1", "v", "text/plain", "a\"b.txt").get()).ok());
    ZRef<ZString> boundary;
    const std::string body = bytesOf(ZMIMENode::multipartData(parts.get(), &boundary).get());
    EXPECT_NE(body.find("name=\"evil%22%0D%0AX-Injected: 1\"; filename=\"a%22b.txt\""), std::string::npos) << body;
}

TEST(ZMIMENode, ReadsWhatCurlSends) {
    const std::string filePath = writeTemporary(kBinary);
    const char* script = R"PY(
import re, socket, subprocess, sys
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(1)
server.settimeout(10)
port = server.getsockname()[1]
curl = subprocess.Popen(['curl', '-s', '--max-time', '10', '-H', 'Expect:',
                         '-F', 'text=hello world', '-F', 'utf=caf\u00e9',
                         '-F', 'file=@' + sys.argv[1] + ';type=application/x-test;filename=upload.bin',
                         'http://127.0.0.1:%d/upload' % port], stdout=subprocess.DEVNULL)
conn, _ = server.accept()
conn.settimeout(10)
data = b''
while True:
    head, sep, body = data.partition(b'\r\n\r\n')
    if sep:
        m = re.search(rb'content-length: *(\d+)', head, re.I)
        if m and len(body) >= int(m.group(1)):
            break
    chunk = conn.recv(65536)
    if not chunk:
        break
    data += chunk
conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
conn.close()
curl.wait(timeout=10)
sys.stdout.write(data.hex())
)PY";
    PythonResult result = runPython(script, {filePath});
    std::remove(filePath.c_str());
    ASSERT_TRUE(result.ok) << result.output;
    const std::string request = hexDecode(result.output);

    // The whole request as the service reads it.
    ZRef<ZHTTPMessage> parser = ZHTTPMessage::requestParser();
    ASSERT_EQ(parser->appendBytes(request.data(), request.size(), nullptr, false), kZOK);
    ASSERT_TRUE(parser->isComplete()) << request;
    ZRef<ZHTTPRequest> received = ZHTTPRequest::requestWithMessage(parser.get());
    ASSERT_TRUE(received);
    ZRef<ZMutableArray> parts = partsThroughRequest(str(received->header()->valueForName("Content-Type")),
                                                   bytesOf(received->body().get()));
    ASSERT_TRUE(parts) << request;
    ASSERT_EQ(parts->count(), 3u);
    EXPECT_EQ(str(partAt(parts.get(), 0)->name()), "text");
    EXPECT_EQ(bytesOf(partAt(parts.get(), 0)->data().get()), "hello world");
    EXPECT_EQ(bytesOf(partAt(parts.get(), 1)->data().get()), "caf\xc3\xa9");
    ZMIMENode* file = partAt(parts.get(), 2);
    EXPECT_EQ(str(file->name()), "file");
    EXPECT_EQ(str(file->filename()), "upload.bin");
    EXPECT_EQ(str(file->contentType()), "application/x-test");
    EXPECT_EQ(bytesOf(file->data().get()), kBinary);
}

TEST(ZMIMENode, ReadsWhatPythonEmailWrites) {
    const char* script = R"PY(
import sys
from email import policy
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
message = MIMEMultipart('form-data')
text = MIMEText('hello world', 'plain', 'us-ascii')
text.add_header('Content-Disposition', 'form-data', name='field')
message.attach(text)
blob = MIMEBase('application', 'octet-stream')
blob.set_payload(bytes.fromhex(sys.argv[1]))
blob['Content-Transfer-Encoding'] = 'binary'
blob.add_header('Content-Disposition', 'form-data', name='upload', filename='data.bin')
message.attach(blob)
sys.stdout.write(message.as_bytes(policy=policy.HTTP).hex())
)PY";
    PythonResult result = runPython(script, {hexEncode(kBinary)});
    ASSERT_TRUE(result.ok) << result.output;
    const std::string whole = hexDecode(result.output);
    const size_t split = whole.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    // The top-level head names the (quoted) boundary; the body follows.
    ZRef<ZHTTPMessage> head = ZHTTPMessage::responseParser();
    const std::string fakeHead = "HTTP/1.1 200 OK\r\n" + whole.substr(0, split + 4);
    ASSERT_EQ(head->appendBytes(fakeHead.data(), fakeHead.size(), nullptr, true), kZOK);
    ZRef<ZMutableArray> parts =
        partsThroughRequest(str(head->header()->valueForName("Content-Type")), whole.substr(split + 4));
    ASSERT_TRUE(parts) << whole;
    ASSERT_EQ(parts->count(), 2u);
    EXPECT_EQ(str(partAt(parts.get(), 0)->name()), "field");
    EXPECT_EQ(str(partAt(parts.get(), 0)->contentType()), "text/plain; charset=\"us-ascii\"");
    EXPECT_EQ(bytesOf(partAt(parts.get(), 0)->data().get()), "hello world");
    EXPECT_EQ(str(partAt(parts.get(), 1)->filename()), "data.bin");
    EXPECT_EQ(bytesOf(partAt(parts.get(), 1)->data().get()), kBinary);
}

TEST(ZMIMENode, PythonEmailReadsWhatWeWrite) {
    ZRef<ZMutableArray> parts = ZMutableArray::array();
    EXPECT_TRUE(parts->addObject(ZMIMENode::nodeWithString(Z("report").get(), Z("caf\xc3\xa9 report").get()).get()).ok());
    EXPECT_TRUE(parts->addObject(part("upload", kBinary, "application/octet-stream", "crash.dmp").get()).ok());
    EXPECT_TRUE(parts->addObject(part("untyped", "plain", nullptr).get()).ok());
    ZRef<ZString> boundary;
    ZRef<ZData> body = ZMIMENode::multipartData(parts.get(), &boundary);
    const std::string path = writeTemporary(bytesOf(body.get()));
    const char* script = R"PY(
import sys, email
from email import policy
data = open(sys.argv[1], 'rb').read()
message = email.message_from_bytes(b'Content-Type: multipart/form-data; boundary=' + sys.argv[2].encode()
                                   + b'\r\n\r\n' + data, policy=policy.HTTP)
assert message.is_multipart()
assert not message.defects, message.defects
for part in message.iter_parts():
    assert not part.defects, part.defects
    print(part.get_param('name', header='content-disposition'), part.get_filename(),
          part.get_content_type(), part.get_payload(decode=True).hex())
)PY";
    PythonResult result = runPython(script, {path, str(boundary)});
    std::remove(path.c_str());
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "report None text/plain " + hexEncode("caf\xc3\xa9 report") + "\n" +
                                 "upload crash.dmp application/octet-stream " + hexEncode(kBinary) + "\n" +
                                 "untyped None text/plain " + hexEncode("plain") + "\n");
}
