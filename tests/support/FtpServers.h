#pragma once

// Real FTP servers and proxies on loopback for tests and benchmarks.
//
// Every fixture runs its own process tree on its own block of ports below 32768 (reserved across
// processes with a lock file, so parallel test processes never collide) in its own temporary
// folder, and stops the whole tree when destroyed. PR_SET_PDEATHSIG stops it when a test
// crashes; start fixtures from the thread that outlives them (the kernel stops a fixture when
// the thread that started it ends).
//
// A fixture that cannot start reports a GoogleTest failure (ADD_FAILURE) with the server's
// output and returns nullptr: write `auto server = StartPyftpdlib(); ASSERT_TRUE(server);`.

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

// A process a fixture started; the start functions fill in every field.
class TTestProcess
{
public:
    // "pyftpdlib", "vsftpd", "proftpd", "pure-ftpd", "url", "microsocks", "dante" or "ftp-proxy"
    QString Kind;
    QString Host = QStringLiteral("127.0.0.1");
    quint16 Port = 0;
    qint64 Pid = 0;    // 0 for "url" and once stopped; a guard shell above daemons that drop root
    int PortLock = -1; // lock file that reserves the port block
    std::unique_ptr<QTemporaryDir> TempDir; // everything the fixture made
    std::unique_ptr<QProcess> Process;

    TTestProcess();
    virtual ~TTestProcess(); // stops the whole process tree, removes TempDir
    TTestProcess(const TTestProcess &) = delete;
    TTestProcess &operator=(const TTestProcess &) = delete;
    void Stop(); // stop now (tests that cut the server mid-transfer); safe to call twice
};

class TFtpTestServer : public TTestProcess
{
public:
    QString User, Password;
    QString Root;       // local folder served as the user's home ("" for "url")
    QString RemoteBase; // the server folder tests work in: "/" for local servers
    QString CommandLog; // pyftpdlib: our command log; the others: their protocol log
    // With TLS: the server's self-signed certificate for 127.0.0.1 (PEM) and its SHA-256
    // fingerprint as "AB:CD:..."; empty without.
    QString CertificateFile;
    QString CertificateFingerprint;

    QString LocalPath(const QString &remotePath) const; // Root + remotePath relative to "/"
    // The commands the server received, one per line as the client sent them ("STOR a.txt");
    // the password shows as "PASS <password>". Both servers write a line before they answer.
    QStringList ProtocolLog() const;
};

// A self-signed certificate (and its key) for 127.0.0.1.
struct TTestCertificate
{
    QString CertificateFile, KeyFile;
    QString Fingerprint; // SHA-256, "AB:CD:..."
};
// Makes one in `folder` with the openssl command; false (and a test failure) when it cannot.
bool MakeTestCertificate(const QString &folder, TTestCertificate &made);

struct TPyftpdlibOptions
{
    qint64 BandwidthLimit = 0; // bytes/s for data transfers in each direction, 0 = unlimited
    // Every listing ends with entries named "..", "../escape.txt", "/tmp/...", "sub/../../up.txt"
    // and the like, as a hostile server would send them.
    bool HostileListing = false;
    int IdleTimeout = 0; // seconds a control connection may be idle before the server drops it
    bool Tls = false;    // offers AUTH TLS with a certificate of its own
    TTestCertificate Certificate; // with Tls: this one instead of its own
    // RNTO over an existing file is refused; "lose-temporary" or "short-temporary" also lose or
    // halve every file stored under a safe upload's temporary name ("refuse-replace": neither).
    QString RenameFault;
    // A server reporting success for transfers it did not make whole: "stor-bare-226" and
    // "retr-bare-226" answer without the data connection, "stor-truncate" keeps half of each file.
    QString TransferFault;
    // "unreadable": every LIST and MLSD line is one no listing form explains.
    QString ListingFault;
};

std::unique_ptr<TFtpTestServer> StartPyftpdlib(const QString &root = {},
                                               const TPyftpdlibOptions &options = {});
// vsftpd as root with a virtual user mapped to the local user "ftp" (LIST only, no MLSD). Root
// (made or given, and then in the temporary folder) is handed to user ftp with a default ACL, so
// the server may change whatever a test writes into it later. ASCII mode converts line ends.
struct TVsftpdOptions
{
    int MaxPerIp = 0;         // control connections from one address at once, 0 = unlimited
    int MaxRate = 0;          // bytes/s of each transfer, 0 = unlimited
    bool Tls = false;         // ssl_enable with session reuse required (vsftpd's default)
    bool ImplicitTls = false; // with Tls: TLS from the first byte (implicit_ssl)
};
std::unique_ptr<TFtpTestServer> StartVsftpd(const QString &root = {},
                                            const TVsftpdOptions &options = {});
// proftpd and pure-ftpd run from the Debian packages that scripts/install-deps.sh unpacks into
// /opt/zandrel-test (installed, they would replace vsftpd); their user is a virtual one mapped to
// the local user "ftp", as with vsftpd.
struct TProftpdOptions
{
    bool Tls = false; // mod_tls as shipped: data connections must resume the control's session
    bool Tls12Only = false; // with Tls: TLSProtocol TLSv1.2
};
// Its command log shows the password as "PASS (hidden)".
std::unique_ptr<TFtpTestServer> StartProftpd(const QString &root = {},
                                             const TProftpdOptions &options = {});
struct TPureFtpdOptions
{
    bool Tls = false; // --tls=2: TLS or nothing
};
// No command log.
std::unique_ptr<TFtpTestServer> StartPureFtpd(const QString &root = {},
                                              const TPureFtpdOptions &options = {});
// From ZANDREL_TEST_FTP_URL=ftp://user:password@host:port/folder (port 21 when omitted); nullptr
// when unset, and a test failure as well when malformed.
std::unique_ptr<TFtpTestServer> ServerFromUrl();

std::unique_ptr<TTestProcess> StartMicrosocks(); // SOCKS 5, no authentication
// danted allowing SOCKS 4 only: a SOCKS 5 client passes method negotiation, then its CONNECT is
// refused with reply 2 (not allowed by ruleset).
std::unique_ptr<TTestProcess> StartDante();
// ftp-proxy: log in as "USER user@host:port" and the server's password; passive and active.
std::unique_ptr<TTestProcess> StartFtpProxy();

class TFtp;
// Points `ftp` at the server (or at `via`, something in front of it) with the server's login,
// passive mode and a 10 s time-out.
void ConfigureFor(TFtp &ftp, const TFtpTestServer &server, const TTestProcess *via = nullptr);

bool ProcessAlive(qint64 pid);         // exists and is not a zombie
QList<qint64> ProcessTree(qint64 pid); // pid and all its live descendants (via /proc)
