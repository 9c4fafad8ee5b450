#pragma once

// Real FTP servers and proxies on loopback for tests and benchmarks. Each fixture runs its own
// process tree in its own temporary folder on its own block of ports below 32768 (reserved with
// lock files, so parallel test processes never collide) and stops the tree when destroyed, or
// when the thread that started it ends (PR_SET_PDEATHSIG). One that cannot start reports a test
// failure with the server's output and returns nullptr: `ASSERT_TRUE(server)`.

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

class TTestProcess
{
public:
    QString Kind; // "pyftpdlib", "vsftpd", ..., "url", "microsocks", "dante", "ftp-proxy"
    QString Host = QStringLiteral("127.0.0.1");
    quint16 Port = 0;
    qint64 Pid = 0; // 0 for "url" and once stopped; a guard shell above daemons that drop root
    int PortLock = -1;
    std::unique_ptr<QTemporaryDir> TempDir; // everything the fixture made
    std::unique_ptr<QProcess> Process;

    TTestProcess();
    virtual ~TTestProcess();
    TTestProcess(const TTestProcess &) = delete;
    TTestProcess &operator=(const TTestProcess &) = delete;
    void Stop(); // stops the whole tree now; safe to call twice
};

class TFtpTestServer : public TTestProcess
{
public:
    QString User, Password;
    QString Root;       // local folder served as the user's home ("" for "url")
    QString RemoteBase; // the server folder tests work in: "/" for local servers
    QString CommandLog;
    QString CertificateFile, CertificateFingerprint; // with TLS: see TTestCertificate
    // sshd: its host key ("ssh-ed25519 AAAA...", "SHA256:..."), and a key of another client that
    // it does not accept, as a stand-in for a changed host key.
    QString HostKey, HostKeyFingerprint, OtherKey;
    QString ClientKeyFile; // sshd: the private key it accepts for User

    QString LocalPath(const QString &remotePath) const; // Root + remotePath relative to "/"
    // The commands received, one per line as sent ("STOR a.txt", "PASS <password>"), each
    // written before the answer. proftpd shows "PASS (hidden)"; pure-ftpd keeps no log.
    QStringList ProtocolLog() const;
};

struct TTestCertificate
{
    QString CertificateFile, KeyFile, Fingerprint; // PEM files; SHA-256 as "AB:CD:..."
};
// A self-signed certificate and key for 127.0.0.1 in `folder`; false (and a failure) without.
bool MakeTestCertificate(const QString &folder, TTestCertificate &made);

struct TPyftpdlibOptions
{
    qint64 BandwidthLimit = 0;   // bytes/s of each data transfer, 0 = unlimited
    bool HostileListing = false; // listings end with "..", "../escape.txt", "/tmp/..." etc.
    int IdleTimeout = 0;         // seconds before an idle control connection is dropped
    bool Tls = false;
    TTestCertificate Certificate; // with Tls: this one instead of its own
    // RNTO over an existing file is refused; "lose-temporary" or "short-temporary" also lose or
    // halve every file stored under a safe upload's temporary name ("refuse-replace": neither).
    QString RenameFault;
    // Success for transfers not made whole: "stor-bare-226" and "retr-bare-226" answer without
    // the data connection, "stor-truncate" keeps half of each file.
    QString TransferFault;
    QString ListingFault; // "unreadable": every listing line is one no listing form explains
    // Commands that arrive together: "drop" passes on only the first, "close" hangs up.
    QString PipeliningFault;
    bool RefuseChmod = false; // StartScriptedSftp only, as is:
    qint64 FullAt = 0;        // writes past this offset fail ("No space left on device")
};
std::unique_ptr<TFtpTestServer> StartPyftpdlib(const QString &root = {},
                                               const TPyftpdlibOptions &options = {});

// vsftpd, proftpd and pure-ftpd serve a virtual user mapped to the local user "ftp", who gets
// Root (which must lie in the temporary folder) with a default ACL, so the server may change
// whatever a test writes into it later. proftpd and pure-ftpd run from the packages that
// scripts/install-deps.sh unpacks into /opt/zandrel-test.
struct TVsftpdOptions
{
    int MaxPerIp = 0; // control connections from one address at once, 0 = unlimited
    int MaxRate = 0;  // bytes/s of each transfer, 0 = unlimited
    bool Tls = false; // requires TLS session reuse on data connections
    bool ImplicitTls = false;
};
// LIST only (no MLSD); ASCII mode converts line ends.
std::unique_ptr<TFtpTestServer> StartVsftpd(const QString &root = {},
                                            const TVsftpdOptions &options = {});
struct TProftpdOptions
{
    bool Tls = false; // data connections must resume the control's TLS session
    bool Tls12Only = false;
};
std::unique_ptr<TFtpTestServer> StartProftpd(const QString &root = {},
                                             const TProftpdOptions &options = {});
struct TPureFtpdOptions
{
    bool Tls = false; // TLS or nothing
};
std::unique_ptr<TFtpTestServer> StartPureFtpd(const QString &root = {},
                                              const TPureFtpdOptions &options = {});
// From ZANDREL_TEST_FTP_URL=ftp://user:password@host:port/folder; nullptr when unset, and a test
// failure as well when malformed.
std::unique_ptr<TFtpTestServer> ServerFromUrl();

// OpenSSH's sshd in the foreground, SFTP only, for the user running the tests with key
// authentication; the login folder (RemoteBase) is Root.
std::unique_ptr<TFtpTestServer> StartSshd(const QString &root = {});
// A scripted SFTP server (asyncssh) serving Root as "/" that takes User and Password by `auth`,
// "password" or "keyboard-interactive", which sshd here cannot without the machine's accounts.
// Of the options it honours BandwidthLimit (for writes), RenameFault (no posix-rename then) and
// RefuseChmod and FullAt. Its ProtocolLog names each request as the FTP command that does the same.
std::unique_ptr<TFtpTestServer> StartScriptedSftp(const QString &auth, const QString &root = {},
                                                  const TPyftpdlibOptions &options = {});
// Makes the server's client key (if any) ~/.ssh/id_ed25519 and its host key alone
// ~/.ssh/known_hosts, in the test's home.
void UseSshdKeys(const TFtpTestServer &server);
// A known_hosts line for the server's port holding `key` ("ssh-ed25519 AAAA...").
QString KnownHostsLine(const TFtpTestServer &server, const QString &key);

std::unique_ptr<TTestProcess> StartMicrosocks(); // SOCKS 5, no authentication
// SOCKS 4 only: a SOCKS 5 CONNECT is refused with reply 2 (not allowed by ruleset).
std::unique_ptr<TTestProcess> StartDante();
// ftp-proxy: log in as "USER user@host:port" with the server's password.
std::unique_ptr<TTestProcess> StartFtpProxy();

class TFtp;
// Points `ftp` at the server (or at `via` in front of it) with its login, passive, 10 s time-out;
// for SFTP servers, with UseSshdKeys.
void ConfigureFor(TFtp &ftp, const TFtpTestServer &server, const TTestProcess *via = nullptr);

bool ProcessAlive(qint64 pid);         // exists and is not a zombie
QList<qint64> ProcessTree(qint64 pid); // pid and all its live descendants
