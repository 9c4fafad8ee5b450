#pragma once

// Real FTP servers and proxies on loopback for tests and benchmarks.
//
// Every fixture runs its own process on its own ports (a block of ports below 32768 reserved
// across processes with a lock file, so parallel test processes never collide) and in its own
// temporary folders. The objects stop their whole process tree when destroyed; a process-exit
// safety net and PR_SET_PDEATHSIG also stop them when a test crashes. Start fixtures from the
// thread that outlives them (the test's main thread): the kernel stops a fixture when the thread
// that started it ends.
//
// A fixture that cannot start reports a GoogleTest failure (ADD_FAILURE) with the server's
// output and returns nullptr: write `auto server = StartPyftpdlib(); ASSERT_TRUE(server);`.

#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

struct TPyftpdlibOptions
{
    qint64 BandwidthLimit = 0;  // bytes/s for data transfers in each direction, 0 = unlimited
    bool ListFullPaths = false; // LIST and MLSD name every entry by its full server path
};

class TFtpTestServer
{
public:
    QString Kind; // "pyftpdlib", "vsftpd" or "url"
    QString Host; // "127.0.0.1"
    quint16 Port = 0;
    QString User, Password;
    QString Root;       // local folder served as the user's home ("" for "url")
    QString RemoteBase; // the server folder tests work in: "/" for local servers
    qint64 Pid = 0;     // the server's main process (0 for "url" and once stopped)
    quint16 PasvMinPort = 0, PasvMaxPort = 0; // passive data ports of a local server

    TFtpTestServer();
    ~TFtpTestServer(); // stops the whole process tree, removes the temporary folders it made
    TFtpTestServer(const TFtpTestServer &) = delete;
    TFtpTestServer &operator=(const TFtpTestServer &) = delete;

    void Stop();          // stop now (tests that cut the server mid-transfer); safe to call twice
    bool Running() const; // the main process still exists (and is no zombie)
    QString LocalPath(const QString &remotePath) const; // Root + remotePath relative to "/"
    // vsftpd's user may write, rename and delete whatever a test puts into Root at any time,
    // but SITE CHMOD works only on files the user owns: after writing files into Root that the
    // server must chmod, call ShareRoot() to hand everything in Root to the user. Nothing to do
    // for pyftpdlib (it runs as root) and "url".
    void ShareRoot();
    // The commands the server received, one per line as the client sent them ("STOR a.txt",
    // "SITE CHMOD 755 a.txt"); the password shows as "PASS <password>". Both local servers
    // write a line before they answer, so a command whose reply arrived is in the list.
    QStringList ProtocolLog() const;
    QString ServerOutput() const; // the server's stderr/log, for failure messages

private:
    friend struct TFixtureAccess;
    QString FCommandLog;                     // pyftpdlib: our command log; vsftpd: its protocol log
    QString FOutputFile;                     // stdout/stderr of the server process
    int FPortLock = -1;                      // lock file that reserves this server's port block
    std::unique_ptr<QTemporaryDir> FTempDir; // everything the fixture made
};

std::unique_ptr<TFtpTestServer> StartPyftpdlib(const QString &root = {},
                                               const TPyftpdlibOptions &options = {});
// vsftpd as root with a virtual user mapped to the local user "ftp" (LIST shows its numeric
// uid/gid; no MLSD). Root (made or given) is handed to user ftp, and a default ACL gives ftp
// full access to whatever a test writes into it later (see ShareRoot for SITE CHMOD). A given
// root must lie in the temporary folder, since its ownership changes. ASCII mode converts line
// ends; dot files show only with "LIST -a", as vsftpd does by default.
std::unique_ptr<TFtpTestServer> StartVsftpd(const QString &root = {});
// From ZANDREL_TEST_FTP_URL=ftp://user:password@host:port/folder (port 21 when omitted, RemoteBase
// the folder or "/"); nullptr when unset, and a test failure as well when malformed.
std::unique_ptr<TFtpTestServer> ServerFromUrl();

class TProxyProcess
{
public:
    QString Kind; // "microsocks", "dante" or "ftp-proxy"
    QString Host = QStringLiteral("127.0.0.1");
    quint16 Port = 0;
    qint64 Pid = 0; // dante and ftp-proxy drop privileges: Pid is the guard shell above them

    TProxyProcess();
    ~TProxyProcess();
    TProxyProcess(const TProxyProcess &) = delete;
    TProxyProcess &operator=(const TProxyProcess &) = delete;

    void Stop();
    bool Running() const;
    QString ServerOutput() const;

private:
    friend struct TFixtureAccess;
    QString FOutputFile;
    int FPortLock = -1;
    std::unique_ptr<QTemporaryDir> FTempDir;
};

std::unique_ptr<TProxyProcess> StartMicrosocks(); // SOCKS 5, no authentication
// danted, SOCKS 4 and 5 without authentication. With socks4Only a SOCKS 5 client still passes
// method negotiation ("\x05\x00"), then its CONNECT is refused with reply 2 (not allowed by
// ruleset); SOCKS 4 requests pass.
std::unique_ptr<TProxyProcess> StartDante(bool socks4Only = false);
// ftp-proxy: log in as "USER user@host:port" and the server's password; passive and active.
std::unique_ptr<TProxyProcess> StartFtpProxy();

// Process helpers the fixtures use, for tests that check what they leave behind.
bool ProcessAlive(qint64 pid);         // exists and is not a zombie
QList<qint64> ProcessTree(qint64 pid); // pid and all its live descendants (via /proc)
