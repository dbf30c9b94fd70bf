// xsmp_session ADDRESS_FILE: the X session manager of a desktop test, as the XSMP protocol has
// it (what gnome-session and ksmserver speak to X11 programs). It listens, writes the address
// for SESSION_MANAGER to ADDRESS_FILE and takes the programs that register. On SIGUSR1 the
// user logs out: every program is asked to save itself for a shutdown, and is allowed to talk
// to the user when it asks. A program that lets the session end is told to die; one that
// cancels the shutdown ends the session manager with status 1. Every step goes to standard
// output as a line; status 0 once every program has closed its connection after the shutdown.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

struct Session {
    std::vector<SmsConn> clients;
    std::vector<IceConn> connections;
    bool shuttingDown = false;
    bool cancelled = false;
    int closedAfterShutdown = 0;
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

Bool anyLocalHost(char*) {
    return True;  // the desktop's own programs, on this machine
}

void ignoreIoError(IceConn) {}  // a program that went away: its connection is closed below

Status onRegister(SmsConn conn, SmPointer, char* previousId) {
    char* id = SmsGenerateClientID(conn);
    SmsRegisterClientReply(conn, id);
    std::free(id);
    say("registered");
    // A new program saves its state once, locally, as it joins the session.
    if (!previousId)
        SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
    return 1;
}

void onInteractRequest(SmsConn conn, SmPointer, int) {
    say("interact-request");
    SmsInteract(conn);
}

void onInteractDone(SmsConn conn, SmPointer data, Bool cancelShutdown) {
    auto& session = *static_cast<Session*>(data);
    say(cancelShutdown ? "interact-done cancel-shutdown" : "interact-done");
    if (cancelShutdown && session.shuttingDown) {
        session.cancelled = true;
        SmsShutdownCancelled(conn);
    }
}

void onSaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void onPhase2Request(SmsConn conn, SmPointer) {
    say("save-yourself-phase2-request");
    SmsSaveYourselfPhase2(conn);
}

void onSaveYourselfDone(SmsConn conn, SmPointer data, Bool success) {
    auto& session = *static_cast<Session*>(data);
    say(success ? "save-yourself-done success" : "save-yourself-done failure");
    if (session.shuttingDown && !session.cancelled) {
        say("die");
        SmsDie(conn);
    }
}

void onClose(SmsConn conn, SmPointer data, int count, char** reasons) {
    auto& session = *static_cast<Session*>(data);
    say("closed");
    SmFreeReasons(count, reasons);
    std::erase(session.clients, conn);
    if (session.shuttingDown)
        ++session.closedAfterShutdown;
    SmsCleanUp(conn);
}

void onSetProperties(SmsConn, SmPointer, int count, SmProp** props) {
    for (int i = 0; i < count; ++i)
        SmFreeProperty(props[i]);
    std::free(props);
}

void onDeleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void onGetProperties(SmsConn conn, SmPointer) {
    SmsReturnProperties(conn, 0, nullptr);
}

Status onNewClient(SmsConn conn, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks,
                   char**) {
    auto& session = *static_cast<Session*>(data);
    session.clients.push_back(conn);
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    callbacks->register_client = {onRegister, data};
    callbacks->interact_request = {onInteractRequest, data};
    callbacks->interact_done = {onInteractDone, data};
    callbacks->save_yourself_request = {onSaveYourselfRequest, data};
    callbacks->save_yourself_phase2_request = {onPhase2Request, data};
    callbacks->save_yourself_done = {onSaveYourselfDone, data};
    callbacks->close_connection = {onClose, data};
    callbacks->set_properties = {onSetProperties, data};
    callbacks->delete_properties = {onDeleteProperties, data};
    callbacks->get_properties = {onGetProperties, data};
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: xsmp_session ADDRESS_FILE\n");
        return 2;
    }
    Session session;
    char error[256] = {};
    if (!SmsInitialize("tarvo-tests", "1.0", onNewClient, &session, anyLocalHost, sizeof error,
                       error)) {
        std::fprintf(stderr, "xsmp_session: %s\n", error);
        return 2;
    }
    IceSetIOErrorHandler(ignoreIoError);
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "xsmp_session: %s\n", error);
        return 2;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], anyLocalHost);
    {
        char* address = IceComposeNetworkIdList(count, listeners);
        std::ofstream(argv[1]) << address << '\n';
        std::free(address);
    }

    sigset_t logout;
    sigemptyset(&logout);
    sigaddset(&logout, SIGUSR1);
    sigprocmask(SIG_BLOCK, &logout, nullptr);
    const int logoutFd = signalfd(-1, &logout, 0);

    while (!session.cancelled &&
           !(session.shuttingDown && session.clients.empty() && session.closedAfterShutdown > 0)) {
        std::vector<pollfd> fds{{logoutFd, POLLIN, 0}};
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        for (IceConn conn : session.connections)
            fds.push_back({IceConnectionNumber(conn), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            signalfd_siginfo info;
            if (read(logoutFd, &info, sizeof info) == sizeof info && !session.shuttingDown) {
                session.shuttingDown = true;
                say("logout");
                for (SmsConn client : session.clients)
                    SmsSaveYourself(client, SmSaveGlobal, True, SmInteractStyleAny, False);
            }
        }
        for (int i = 0; i < count; ++i) {
            if (!fds[1 + i].revents)
                continue;
            IceAcceptStatus status;
            if (IceConn conn = IceAcceptConnection(listeners[i], &status))
                session.connections.push_back(conn);
        }
        const std::vector<IceConn> open = session.connections;
        for (size_t i = 0; i < open.size(); ++i) {
            if (!fds[1 + count + i].revents)
                continue;
            if (IceProcessMessages(open[i], nullptr, nullptr) == IceProcessMessagesIOError) {
                IceSetShutdownNegotiation(open[i], False);
                IceCloseConnection(open[i]);
                std::erase(session.connections, open[i]);
            } else if (IceConnectionStatus(open[i]) == IceConnectRejected) {
                IceCloseConnection(open[i]);
                std::erase(session.connections, open[i]);
            }
        }
    }
    if (session.cancelled) {
        say("shutdown cancelled");
        return 1;
    }
    say("session ended");
    return 0;
}
