// A Bonjour publisher for tests that records what it is asked to publish
// ("type port", the last name and TXT bytes) and hands out registrations
// that count while they live; nothing reaches the network.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Network/ZBonjourPublisher.h"
#include "ArborModules/Network/ZBonjourPublisherService.h"

namespace bonjour_test {

// A registration that counts while it lives and holds the owner's answer
// observer, as a service waiting for the network's answer does.
class Registration : public ZObject, public ZBonjourPublisherService {
public:
    static constexpr char kClassName[] = "Registration";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Registration, ZObject, ZBonjourPublisherService>(this, name);
    }
    explicit Registration(std::atomic<int>& live) : m_live(live) { ++m_live; }
    ~Registration() override { --m_live; }
    ZCallbackList& registrationObservers() override { return m_observers; }
    ZResult start() override { return kZOK; }
    ZRef<ZString> serviceType() override { return nullptr; }

private:
    std::atomic<int>& m_live;
    ZCallbackList m_observers;
};

class RecordingPublisher : public ZObject, public ZBonjourPublisher {
public:
    static constexpr char kClassName[] = "RecordingPublisher";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<RecordingPublisher, ZObject, ZBonjourPublisher>(this, name);
    }
    bool isAvailable() override { return true; }
    ZRef<ZBonjourPublisherService> serviceWithDomain(const ZString*, const ZString*, const ZString*, const ZString*,
                                                     int32_t, const ZData*) override {
        return nullptr;  // the server publishes through publish
    }
    ZRef<ZObject> publish(const ZString* name, const ZString* type, const ZString*, int32_t port, const ZData* txt,
                          ZRef<ZSelector> observer) override {
        std::lock_guard<std::mutex> guard(lock);
        published.push_back(std::string(type->UTF8String()) + " " + std::to_string(port));
        lastName = name && name->UTF8String() ? name->UTF8String() : "";
        lastTXT.assign(static_cast<const char*>(txt->bytes()), txt->length());
        ZRef<Registration> registration(new Registration(live));
        registration->registrationObservers().add(std::move(observer));
        if (keepsLast)
            lastRegistration = registration;
        return ZRef<ZObject>(registration.get());
    }
    std::vector<std::string> publishedSoFar() {
        std::lock_guard<std::mutex> guard(lock);
        return published;
    }
    std::mutex lock;  // guards published, lastName, lastTXT, lastRegistration
    std::vector<std::string> published;
    std::string lastName;
    std::string lastTXT;
    bool keepsLast = false;  // lastRegistration held past the server's own release
    ZRef<Registration> lastRegistration;
    std::atomic<int> live{0};
};

}  // namespace bonjour_test
