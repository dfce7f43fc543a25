// The HTTP message model on its hot paths: parsing a typical response head
// in one feed and in the small pieces a slow socket delivers, writing a
// request, and writing and splitting a multipart upload. Throughput is
// reported in bytes per second of wire data. No HTTP parser library is part
// of the build, so these are absolute numbers, not ratios.
#include <benchmark/benchmark.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPChunkedOutputStream.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZMIMENode.h"
#include "ArborFoundation/Streams/ZDataOutputStream.h"
#include "Support/ZBenchRequire.h"

namespace {

const std::string kResponseHead =
    "HTTP/1.1 200 OK\r\n"
    "Date: Wed, 09 Jun 2021 10:18:14 GMT\r\n"
    "Server: gateway\r\n"
    "Content-Type: application/x-plist\r\n"
    "Content-Length: 0\r\n"
    "Cache-Control: no-cache, no-store, must-revalidate\r\n"
    "Connection: keep-alive\r\n"
    "Set-Cookie: session=0123456789abcdef0123456789abcdef; Path=/; Secure; HttpOnly\r\n"
    "X-Request-Id: 6f1c2d3e-4b5a-6978-8a9b-0c1d2e3f4a5b\r\n"
    "\r\n";

ZRef<ZString> text(const char* s) { return ZString::stringWithUTF8String(s); }

void BM_ParseResponseHead(benchmark::State& state) {
    const size_t piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        ZRef<ZHTTPMessage> parser = ZHTTPMessage::responseParser();
        for (size_t at = 0; at < kResponseHead.size(); at += piece) {
            const size_t n = std::min(piece, kResponseHead.size() - at);
            ZBenchRequire(parser->appendBytes(kResponseHead.data() + at, n, nullptr, false), "appendBytes");
        }
        benchmark::DoNotOptimize(parser->isComplete());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kResponseHead.size()));
}
BENCHMARK(BM_ParseResponseHead)->Arg(4096)->Arg(64)->Arg(1);

void BM_SerializeRequest(benchmark::State& state) {
    ZRef<ZMutableHTTPRequest> request =
        ZHTTPRequest::requestWithURL(ZURL::URLWithString(text("https://gateway.example.com/api/v2/poll?id=42").get()).get());
    request->setMethod(text("POST").get());
    request->header()->setValue("Content-Type", text("application/x-plist").get());
    request->header()->setValue("User-Agent", text("Warden/1.0").get());
    request->header()->setValue("Cookie", text("session=0123456789abcdef").get());
    const std::string body(2048, 'b');
    request->setBodyData(ZData::dataWithBytes(body.data(), body.size()).get());
    size_t bytes = 0;
    for (auto _ : state) {
        ZRef<ZData> wire = request->serializedData(false);
        bytes += wire->length();
        benchmark::DoNotOptimize(wire.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SerializeRequest);

void BM_MultipartRoundTrip(benchmark::State& state) {
    const std::string payload(static_cast<size_t>(state.range(0)), 'r');
    ZRef<ZMutableArray> parts = ZMutableArray::array();
    ZBenchRequire(parts->addObject(ZMIMENode::nodeWithString(text("meta").get(), text("crash report").get()).get()),
                  "addObject");
    ZRef<ZMIMENode> file = ZMIMENode::node();
    file->setData(ZData::dataWithBytes(payload.data(), payload.size()).get());
    file->setName(text("report").get());
    file->setFilename(text("report.txt").get());
    ZBenchRequire(parts->addObject(file.get()), "addObject");
    size_t bytes = 0;
    for (auto _ : state) {
        ZRef<ZString> boundary;
        ZRef<ZData> body = ZMIMENode::multipartData(parts.get(), &boundary);
        ZRef<ZMutableArray> back = ZMIMENode::partsFromMultipartData(body.get(), boundary.get());
        bytes += body->length();
        benchmark::DoNotOptimize(back.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MultipartRoundTrip)->Arg(4096)->Arg(1 << 20);

void BM_ChunkedWrite(benchmark::State& state) {
    const std::string chunk(static_cast<size_t>(state.range(0)), 'c');
    for (auto _ : state) {
        state.PauseTiming();
        ZRef<ZMutableData> sink = ZMutableData::dataWithCapacity(1 << 20);
        ZRef<ZDataOutputStream> out = ZDataOutputStream::streamWithData(sink.get());
        ZRef<ZHTTPChunkedOutputStream> chunked = ZHTTPChunkedOutputStream::initWithStream(out.get());
        state.ResumeTiming();
        for (size_t written = 0; written < (1u << 20); written += chunk.size())
            ZBenchRequire(chunked->write(chunk.data(), chunk.size()), "write");
        ZBenchRequire(chunked->finish(), "finish");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_ChunkedWrite)->Arg(1024)->Arg(16384);

}  // namespace
