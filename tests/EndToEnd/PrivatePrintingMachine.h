// A multi-user machine for the tests that run Warden as root beside other
// users' sessions and a printing system.
//
// The machine the tests run on has no logind and perhaps not the users the
// tests need. Both are stood in for in a mount namespace of the test's own
// (PrivateMachineView), where the programs of the road run (nsenter): there
// /run/systemd holds the records logind keeps for the sessions (sd-login
// reads them there) and the user database holds the users the machine
// lacks. Nothing outside the namespace changes.
//
// placePrinterPackage puts the virtual printer's package beside Warden, as an
// installer leaves it, and makes CUPS's folders under the machine root those
// of a private scheduler (ZCupsServer started with the serverBin it gives),
// so that Warden installs the driver for that scheduler.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Service/Host/TLWardenTestProcess.h"
#include "Support/ZTemporaryDirectory.h"

namespace warden_e2e {

// A user the machine lacks, with its own group of the same id.
struct PrivateUser {
    std::string name;
    uid_t uid;
    std::string home;
};

// A session logind lists: at the console (seat0, of which the first such
// session is the active one) or a graphical session of its own.
struct PrivateSession {
    std::string id;
    uid_t uid;
    std::string user;
    std::string display;  // none when empty
    bool isAtConsole;
};

// The namespace: a process that set it up and then waits; programs enter it
// through nsenter.
class PrivateMachineView {
public:
    bool start(const std::string& folder, const std::vector<PrivateUser>& users,
               const std::vector<PrivateSession>& sessions, std::string& why) {
        const std::string view = folder + "/view";
        mkdir(view.c_str(), 0755);
        std::string passwd = ZReadFile("/etc/passwd");
        std::string group = ZReadFile("/etc/group");
        for (const PrivateUser& user : users) {
            const std::string id = std::to_string(user.uid);
            passwd += user.name + ":x:" + id + ":" + id + "::" + user.home + ":/bin/sh\n";
            group += user.name + ":x:" + id + ":\n";
        }
        std::vector<std::string> files = {"passwd", "group", "seat"};
        bool isWritten = ZWriteFile(view + "/passwd", passwd) && ZWriteFile(view + "/group", group);
        std::string seatSessions, seatUsers, active, activeUser;
        for (const PrivateSession& session : sessions) {
            const std::string id = std::to_string(session.uid);
            const bool isActive = session.isAtConsole && active.empty();
            if (session.isAtConsole) {
                seatSessions += (seatSessions.empty() ? "" : " ") + session.id;
                seatUsers += (seatUsers.empty() ? "" : " ") + id;
                if (isActive) {
                    active = session.id;
                    activeUser = id;
                }
            }
            files.push_back("session-" + session.id);
            isWritten = isWritten &&
                        ZWriteFile(view + "/session-" + session.id,
                                   "UID=" + id + "\nUSER=" + session.user + "\nACTIVE=" + (isActive ? "1" : "0") +
                                       "\nIS_DISPLAY=" + (isActive ? "1" : "0") + "\nSTATE=" +
                                       (isActive ? "active" : "online") + "\nREMOTE=0\nTYPE=x11\nCLASS=user\n" +
                                       (session.isAtConsole ? "SEAT=seat0\n" : "") +
                                       (session.display.empty() ? "" : "DISPLAY=" + session.display + "\n"));
        }
        isWritten = isWritten && ZWriteFile(view + "/seat", "IS_SEAT0=1\nCAN_GRAPHICAL=1\nACTIVE=" + active +
                                                                "\nACTIVE_UID=" + activeUser + "\nSESSIONS=" +
                                                                seatSessions + "\nUIDS=" + seatUsers + "\n");
        if (!isWritten) {
            why = "the records were not written";
            return false;
        }
        for (const std::string& name : files)
            chmod((view + "/" + name).c_str(), 0644);
        // logind's folder where the machine has one, else all of /run: the
        // namespace's programs need nothing else there.
        const std::string script =
            "set -e\n"
            "if [ -d /run/systemd ]; then mount -t tmpfs -o mode=0755 tmpfs /run/systemd;\n"
            "else mount -t tmpfs -o mode=0755 tmpfs /run; mkdir /run/systemd; fi\n"
            "mkdir /run/systemd/system /run/systemd/sessions /run/systemd/seats /run/systemd/users\n"
            "for record in \"$1\"/session-*; do cp \"$record\" /run/systemd/sessions/\"${record##*/session-}\"; done\n"
            "cp \"$1/seat\" /run/systemd/seats/seat0\n"
            "mount --bind \"$1/passwd\" /etc/passwd\n"
            "mount --bind \"$1/group\" /etc/group\n"
            "echo ready\n"
            "exec sleep infinity\n";
        m_holder = std::make_unique<warden_test::Process>(std::vector<std::string>{
            "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", view});
        if (!m_holder->waitFor("ready\n", 60)) {
            why = "the namespace was not made: " + m_holder->output();
            return false;
        }
        return true;
    }

    // What runs a program in the namespace.
    std::vector<std::string> prefix() const {
        return {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(m_holder->pid()) + "/ns/mnt", "--"};
    }
    std::string commandPrefix() const {
        std::string line;
        for (const std::string& part : prefix())
            line += "'" + part + "' ";
        return line;
    }

private:
    std::unique_ptr<warden_test::Process> m_holder;  // killed by its destructor
};

// The package in "Printer" beside Warden in the folder, and the scheduler's
// folder of backends, filters and helpers (serverBin) where Warden installs
// the backend.
inline bool placePrinterPackage(const warden_test::Folder& folder, std::string& serverBin, std::string& why) {
    const std::string package = folder / "Printer";
    if (mkdir(package.c_str(), 0755) != 0) {
        why = "no package folder";
        return false;
    }
    std::error_code error;
    for (const char* name : {"tvpr", "tvpr.ppd", "TelvaneVPD.inf"}) {
        std::filesystem::copy_file(std::string(TELVANE_TVPR_DIR) + "/" + name, package + "/" + name, error);
        if (error) {
            why = std::string(name) + ": " + error.message();
            return false;
        }
    }
    serverBin = folder / "cups-bin";
    const std::string model = folder / "cups-model";
    for (const std::string& made : {serverBin, serverBin + "/backend", model}) {
        if (mkdir(made.c_str(), 0755) != 0) {
            why = "no folder " + made;
            return false;
        }
    }
    for (const char* sub : {"filter", "daemon", "notifier", "driver", "cgi-bin", "monitor"})
        std::filesystem::create_directory_symlink(std::string("/usr/lib/cups/") + sub, serverBin + "/" + sub);
    for (const char* parent : {"/usr/lib", "/usr/share/cups"})
        std::filesystem::create_directories(folder.machineRoot() + parent, error);
    std::filesystem::create_directory_symlink(serverBin, folder.machineRoot() + "/usr/lib/cups", error);
    if (!error)
        std::filesystem::create_directory_symlink(model, folder.machineRoot() + "/usr/share/cups/model", error);
    if (error) {
        why = error.message();
        return false;
    }
    return true;
}

}  // namespace warden_e2e
