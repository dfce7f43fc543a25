// The real agent link (TLAgentRPCClient) talking to the Python stand-in of
// the service (fake_warden.py) for the pane tests. start runs the stand-in
// and publishes its port in the test registry (in the test's process,
// before the GUI child is forked); connect, in the child, makes the link,
// starts its session and waits for the check-in while the toolkit runs.
// The stand-in's output lists every message the link sent
// ("message JSON", keys sorted).
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Agent/App/Wx/ZAgentTestProcess.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/RPC/TLAgentDaemonEndpointRegistry.h"
#include "Agent/RPC/TLAgentRPCClient.h"
#include "Support/ZTestStrings.h"

class ZFakeServiceLink {
public:
    bool start(std::string& why) {
        m_service = std::make_unique<warden_test::Process>(std::vector<std::string>{
            "/usr/bin/python3", agent_test::sourceDir() + "/tests/Agent/App/Wx/fake_warden.py"});
        if (!m_service->waitFor("\n", 20.0)) {
            why = "the service stand-in did not start: " + m_service->output();
            return false;
        }
        const int port = agent_test::numberAfter(m_service->output(), "listening ");
        if (port <= 0 || !agent_test::publishPort(port)) {
            why = "no port published: " + m_service->output();
            return false;
        }
        return true;
    }

    // The link, checked in (null when it did not check in).
    ZRef<TLAgentRPCClient> connect() {
        ZRef<TLAgentRPCClient> link =
            TLAgentRPCClient::create(TLAgentDaemonEndpointRegistry::create().get(), nullptr,
                                     /*isManagedLaunch=*/false, ZTestString("task").get(), /*isElevated=*/false, nullptr);
        link->startSession();
        if (!said("\"updateState\""))
            return nullptr;
        m_link = link;
        return link;
    }

    // Sends the JSON object to the link as the service would.
    bool send(const std::string& json) { return m_service->writeLine("send " + json); }
    // Sends the JSON objects back to back, their commands in one write (the
    // stand-in must run every command that arrives together).
    bool send(std::initializer_list<std::string> jsons) {
        std::string lines;
        for (const std::string& json : jsons)
            lines += (lines.empty() ? "send " : "\nsend ") + json;
        return m_service->writeLine(lines);
    }

    // Waits, while the toolkit runs, until the stand-in's output (from the
    // mark on) holds the text.
    bool said(const std::string& text, double seconds = 20.0) {
        return ZWxPumpUntil(
            [&] {
                // Reads what arrives within a moment (the text asked for
                // never comes).
                (void)m_service->waitFor(std::string(1, '\x01'), 0.05);
                return since().find(text) != std::string::npos;
            },
            seconds);
    }

    // The output after the mark; mark() moves it to the end.
    std::string since() const { return m_service->output().substr(m_mark); }
    void mark() { m_mark = m_service->output().size(); }

    // The lines after the mark of messages with the name.
    std::vector<std::string> messages(const std::string& name) const {
        std::vector<std::string> found;
        const std::string text = since();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            if (line.rfind("message ", 0) == 0 && line.find("\"msg\": \"" + name + "\"") != std::string::npos)
                found.push_back(line);
            start = end + 1;
        }
        return found;
    }

    void stop() {
        if (m_link)
            m_link->stopSession();
        m_link = nullptr;
    }

private:
    std::unique_ptr<warden_test::Process> m_service;
    ZRef<TLAgentRPCClient> m_link;
    size_t m_mark = 0;
};
