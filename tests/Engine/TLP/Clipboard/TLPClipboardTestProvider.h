// A clipboard provider of the tests: it records every call as a line, hands
// out the snapshot it is given, answers with the results the test sets, and
// keeps its data source as the real provider does (a different source's
// promises are cancelled, removing the current one cancels its promises).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Clipboard/MTLClipboardPromiseKeeperDataSource.h"
#include "Engine/TLP/Clipboard/MTLClipboardProvider.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"

namespace TLClipboardTest {

// The types sorted and joined by commas: a snapshot read from the wire does
// not keep the order it was sent in.
inline std::string joinedTypes(const ZArray* types) {
    std::vector<std::string> names;
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        auto* type = ZConformsTo<ZString>(types->objectAtIndexUnretained(i));
        names.push_back(type ? type->UTF8String() : "?");
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ",") + name;
    return out;
}

// "type=length" of each type, sorted.
inline std::string contentsOf(TLClipboard* clipboard) {
    std::vector<std::string> entries;
    for (uint64_t i = 0; clipboard && i < clipboard->types()->count(); ++i) {
        auto* type = ZConformsTo<ZString>(clipboard->types()->objectAtIndexUnretained(i));
        ZRef<ZData> data = clipboard->dataForType(type);
        entries.push_back(std::string(type->UTF8String()) + "=" + std::to_string(data ? data->length() : 0));
    }
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string& entry : entries)
        out += (out.empty() ? "" : ",") + entry;
    return out;
}

class RecordingProvider : public ZObject, public MTLClipboardProvider {
public:
    static constexpr char kClassName[] = "RecordingProvider";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<RecordingProvider, ZObject, MTLClipboardProvider>(this, name);
    }

    // What the test sets; guarded by m_lock.
    ZRef<TLClipboard> local;  // the local clipboard, with data
    ZResult makePromiseResult = kZOK;
    ZResult keepResult = kZOK;
    ZResult setResult = kZOK;
    bool acceptsIncomplete = false;
    // A type pasted at once, from inside makePromise (as a fast local paste
    // does once the promise is held).
    std::string pasteWhilePromising;

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }
    // Waits until a call beginning with the prefix has been recorded.
    bool waitForCall(const std::string& prefix, double seconds = 20) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_called.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return std::any_of(m_calls.begin(), m_calls.end(),
                               [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
        });
    }
    ZRef<TLClipboard> lastSet() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lastSet;
    }
    MTLClipboardPromiseKeeperDataSource* dataSource() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_dataSource.get();
    }
    // A local change, as the bridge reports it.
    void changeLocalClipboard(ZRef<TLClipboard> clipboard) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            local = std::move(clipboard);
        }
        m_modified.fire();
    }
    void fireStatus() { m_status.fire(); }

    bool autoSyncAvailable() override { return true; }
    bool getSetAvailable() override { return true; }
    bool supportsPromises() override { return true; }
    bool acceptsIncompleteKeep() override { return acceptsIncomplete; }
    ZResult setClipboard(TLClipboard* clipboard) override {
        std::lock_guard<std::mutex> guard(m_lock);
        recordLocked("setClipboard " + joinedTypes(clipboard ? clipboard->types() : nullptr));
        m_lastSet.reset(clipboard);
        return setResult;
    }
    ZResult makePromise(MTLClipboardPromiseKeeperDataSource* source, ZArray* types) override {
        ZRef<MTLClipboardPromiseKeeperDataSource> previous;
        ZResult result;
        std::string paste;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            recordLocked("makePromise " + joinedTypes(types));
            if (m_dataSource.get() != source) {
                previous = std::move(m_dataSource);
                m_dataSource.reset(source);
            }
            result = makePromiseResult;
            paste = pasteWhilePromising;
        }
        if (previous)
            (void)previous->promiseKeepingCanceled();  // the status it sends is what the test reads
        if (!paste.empty() && source) {
            ZRef<ZString> type = ZString::stringWithUTF8String(paste.c_str());
            (void)source->keepPromiseForType(type.get(), /*isLast=*/true, /*notifyUser=*/false);  // the request is what the test reads
        }
        return result;
    }
    ZResult keepPromise(MTLClipboardPromiseKeeperDataSource*, TLClipboard* clipboard) override {
        std::lock_guard<std::mutex> guard(m_lock);
        recordLocked("keepPromise " + contentsOf(clipboard));
        m_lastSet.reset(clipboard);
        return keepResult;
    }
    ZResult removeDataSource(MTLClipboardPromiseKeeperDataSource* source) override {
        ZRef<MTLClipboardPromiseKeeperDataSource> dropped;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            recordLocked("removeDataSource");
            if (m_dataSource.get() == source)
                dropped = std::move(m_dataSource);
        }
        if (dropped)
            (void)dropped->promiseKeepingCanceled();  // the status it sends is what the test reads
        return kZOK;
    }
    ZResult copyClipboard(ZRef<TLClipboard>& out) override {
        std::lock_guard<std::mutex> guard(m_lock);
        recordLocked("copyClipboard");
        out = local;
        return local ? kZOK : kZErrFail;
    }
    ZResult copyPromises(ZRef<TLClipboard>& out) override {
        std::lock_guard<std::mutex> guard(m_lock);
        recordLocked("copyPromises");
        if (!local)
            return kZErrFail;
        out = TLClipboard::init();
        return out->setTypes(local->types());
    }
    ZResult copyClipboardWithTypes(ZArray* types, ZRef<TLClipboard>& out) override {
        std::lock_guard<std::mutex> guard(m_lock);
        recordLocked("copyClipboardWithTypes " + joinedTypes(types));
        ZRef<TLClipboard> copy = TLClipboard::init();
        for (uint64_t i = 0; local && i < types->count(); ++i) {
            auto* type = ZConformsTo<ZString>(types->objectAtIndexUnretained(i));
            if (ZRef<ZData> data = local->dataForType(type))
                (void)copy->setDataForType(type, data.get());  // a fresh snapshot takes every type
        }
        if (copy->isEmpty())
            return kZErrFail;
        out = std::move(copy);
        return kZOK;
    }
    ZCallbackList& modifiedObservers() override { return m_modified; }
    ZCallbackList& statusObservers() override { return m_status; }

private:
    void recordLocked(std::string call) {
        m_calls.push_back(std::move(call));
        m_called.notify_all();
    }

    std::mutex m_lock;  // guards the fields above and below
    std::condition_variable m_called;
    std::vector<std::string> m_calls;
    ZRef<TLClipboard> m_lastSet;
    ZRef<MTLClipboardPromiseKeeperDataSource> m_dataSource;
    ZCallbackList m_modified;
    ZCallbackList m_status;
};

}  // namespace TLClipboardTest
