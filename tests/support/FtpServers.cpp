#include "tests/support/FtpServers.h"

#include "ftp/FtpWininet.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Ports below the ephemeral range, in blocks: the first port of a block is the server's, the
// others its passive data ports.
constexpr int FirstPort = 20000;
constexpr int BlockSize = 20;
constexpr int BlockCount = (32760 - FirstPort) / BlockSize;

void Fail(const QString &message)
{
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << message.toStdString();
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// A lock file per block (flock, released when the process ends) keeps parallel test processes
// apart; the listen test skips ports other programs hold. Returns the first port, or 0.
int ReservePortBlock(int &lockFd)
{
    ::mkdir("/tmp/zandrel-test-ports", 0777);
    const int start = static_cast<int>(QRandomGenerator::global()->bounded(BlockCount));
    for (int i = 0; i < BlockCount; ++i) {
        const int base = FirstPort + (start + i) % BlockCount * BlockSize;
        const QByteArray path = "/tmp/zandrel-test-ports/" + QByteArray::number(base) + ".lock";
        lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        bool free = lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) == 0;
        for (int port = base; free && port < base + BlockSize; ++port)
            free = QTcpServer().listen(QHostAddress::LocalHost, static_cast<quint16>(port));
        if (free)
            return base;
        if (lockFd >= 0)
            ::close(lockFd);
    }
    lockFd = -1;
    return 0;
}

// State and parent of a process from /proc; false once it is gone.
bool ReadStat(pid_t pid, char &state, pid_t &parent)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    // The command name may hold blanks and parentheses: the fields follow the last ')'.
    const qsizetype end = text.lastIndexOf(')');
    int ppid = 0;
    if (end < 0 || std::sscanf(text.constData() + end + 1, " %c %d", &state, &ppid) != 2)
        return false;
    parent = ppid;
    return true;
}

bool Running(pid_t pid, bool stoppedCounts = true)
{
    char state = 'X';
    pid_t parent = 0;
    return pid > 0 && ReadStat(pid, state, parent) && !QByteArray("ZXx").contains(state)
           && (stoppedCounts || !QByteArray("Tt").contains(state));
}

std::vector<pid_t> Descendants(pid_t root)
{
    QHash<pid_t, std::vector<pid_t>> children;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        char state = 0;
        pid_t parent = 0;
        if (entry.toInt() > 0 && ReadStat(entry.toInt(), state, parent))
            children[parent].push_back(entry.toInt());
    }
    std::vector<pid_t> all{root};
    for (size_t i = 0; i < all.size(); ++i) {
        const auto it = children.constFind(all[i]);
        if (it != children.constEnd())
            all.insert(all.end(), it->begin(), it->end());
    }
    return all;
}

// Freezes the tree first so nothing can fork or be reparented away while it is collected (the
// tree follows parent links, so vsftpd's setsid() children stay in it), then kills all of it and
// waits until it is gone (the root stays a zombie for its QProcess to reap).
void KillTree(pid_t root)
{
    std::set<pid_t> frozen;
    for (bool found = true; found;) {
        found = false;
        for (const pid_t pid : Descendants(root)) {
            if (frozen.insert(pid).second) {
                ::kill(pid, SIGSTOP);
                found = true;
            }
        }
        const auto deadline = TClock::now() + 300ms;
        for (const pid_t pid : frozen) {
            while (Running(pid, false) && TClock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        }
    }
    for (const pid_t pid : frozen)
        ::kill(pid, SIGKILL);
    const auto deadline = TClock::now() + 10s;
    for (const pid_t pid : frozen) {
        while (Running(pid) && TClock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }
}

// Starts args[0] in its own process group with its output in outputFile. The child dies with the
// thread that started it (PR_SET_PDEATHSIG). The kernel forgets that request when a process
// changes its user, so a daemon that drops privileges runs under a guard shell that kills the
// group when the test dies.
std::unique_ptr<QProcess> Spawn(QStringList args, const QString &outputFile, bool dropsPrivileges)
{
    if (dropsPrivileges)
        args = QStringList{"/bin/sh", "-c", "trap 'kill -KILL 0' TERM; \"$0\" \"$@\" & wait $!"}
               + args;
    auto process = std::make_unique<QProcess>();
    process->setProgram(args.takeFirst());
    process->setArguments(args);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(outputFile);
    process->setProcessChannelMode(QProcess::MergedChannels);
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent, dropsPrivileges] {
        // Only async-signal-safe calls here.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, dropsPrivileges ? SIGTERM : SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
            ::signal(sig, SIG_DFL);
    });
    process->start();
    process->waitForStarted(5000);
    return process;
}

bool Ended(QProcess &process)
{
    process.waitForFinished(0);
    return process.state() == QProcess::NotRunning;
}

// Waits until the port accepts a connection (and, for FTP, greets with "220") while the process
// still runs; "" when it is ready.
QString WaitReady(QProcess &process, int port, bool greeting)
{
    for (const auto deadline = TClock::now() + 5s; TClock::now() < deadline;) {
        if (Ended(process))
            return "it ended at once";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        if (socket.waitForConnected(500)
            && (!greeting || (socket.waitForReadyRead(2000) && socket.peek(3) == "220")))
            return Ended(process) ? "it ended at once" : "";
        std::this_thread::sleep_for(50ms);
    }
    return Ended(process) ? "it ended at once" : "it did not answer in 5 s";
}

QString SupportFile(const char *name)
{
    return QStringLiteral(ZANDREL_SOURCE_DIR "/tests/support/") + QLatin1String(name);
}

// Where scripts/install-deps.sh unpacks servers that cannot be installed beside vsftpd.
const QString UnpackedServers = QStringLiteral("/opt/zandrel-test");

// "{port}", "{pasv-min}", "{pasv-max}", "{dir}" (the fixture's folder), "{root}" and "{unpacked}"
// filled in.
QString Fill(QString text, int base, const QString &dir, const QString &root)
{
    return text.replace("{port}", QString::number(base))
        .replace("{unpacked}", UnpackedServers)
        .replace("{pasv-min}", QString::number(base + 1))
        .replace("{pasv-max}", QString::number(base + BlockSize - 1))
        .replace("{dir}", dir)
        .replace("{root}", root);
}

// Starts the fixture on a fresh block of ports: copies the configuration `config` from
// tests/support to its folder and runs `command`, both filled in (arguments without blanks).
// Retries when the process ends at once: a port was taken between the check and its bind.
template <class T>
std::unique_ptr<T> Launch(std::unique_ptr<T> fixture, bool greeting, bool dropsPrivileges,
                          const QString &command, const char *config = nullptr,
                          const QString &root = {}, const QString &extraConfig = {})
{
    if (!fixture)
        return nullptr;
    const QString dir = fixture->TempDir->path();
    QString failure = QString("no free block of %1 ports below 32768").arg(BlockSize);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int base = ReservePortBlock(fixture->PortLock);
        if (!base)
            break;
        if (config)
            WriteWholeFile(
                dir + "/" + config,
                (Fill(QString::fromUtf8(ReadWholeFile(SupportFile(config))), base, dir, root)
                 + extraConfig)
                    .toUtf8());
        const QStringList args = Fill(command, base, dir, root).split(' ');
        fixture->Process = Spawn(args, dir + "/output.log", dropsPrivileges);
        fixture->Pid = fixture->Process->processId();
        fixture->Port = static_cast<quint16>(base);
        const QString problem = WaitReady(*fixture->Process, base, greeting);
        if (problem.isEmpty())
            return fixture;
        fixture->Stop();
        ::close(fixture->PortLock);
        fixture->PortLock = -1;
        failure = QString("%1 (port %2)\ncommand: %3").arg(problem).arg(base).arg(args.join(' '));
        QDirIterator logs(dir, {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
        while (logs.hasNext())
            failure += "\n--- " + logs.next() + ":\n"
                       + QString::fromUtf8(ReadWholeFile(logs.filePath()).right(6000));
        if (!problem.contains("at once"))
            break;
    }
    Fail(QString("Starting %1 failed: %2").arg(fixture->Kind, failure));
    return nullptr;
}

template <class T> std::unique_ptr<T> MakeFixture(const QString &kind)
{
    auto fixture = std::make_unique<T>();
    fixture->Kind = kind;
    fixture->TempDir
        = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/zandrel-" + kind + "-XXXXXX");
    if (!fixture->TempDir->isValid()) {
        Fail(kind + ": no temporary folder: " + fixture->TempDir->errorString());
        return nullptr;
    }
    // Servers that drop to an unprivileged user still reach their files here.
    ::chmod(QFile::encodeName(fixture->TempDir->path()).constData(), 0711);
    return fixture;
}

// A server for the test user on the given folder, or on a new "root" in its own folder.
} // namespace

void ConfigureFor(TFtp &ftp, const TFtpTestServer &server, const TTestProcess *via)
{
    const TTestProcess &at = via ? *via : server;
    ftp.ServerName = at.Host;
    ftp.ServerPort = at.Port;
    ftp.UserName = server.User;
    ftp.Password = server.Password;
    ftp.Passive = true;
    ftp.Timeout = 10000;
}

bool MakeTestCertificate(const QString &folder, TTestCertificate &made)
{
    made.CertificateFile = folder + "/cert.pem";
    made.KeyFile = folder + "/key.pem";
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start("openssl",
               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", made.KeyFile, "-out", made.CertificateFile, "-days", "2",
                "-subj", "/CN=127.0.0.1/O=Zandrel tests", "-addext",
                "subjectAltName=IP:127.0.0.1"});
    if (!make.waitForFinished(30000) || make.exitCode() != 0) {
        Fail("openssl req failed: " + QString::fromUtf8(make.readAll()));
        return false;
    }
    QProcess print;
    print.start("openssl",
                {"x509", "-noout", "-fingerprint", "-sha256", "-in", made.CertificateFile});
    print.waitForFinished(30000);
    made.Fingerprint
        = QString::fromUtf8(print.readAllStandardOutput()).trimmed().section('=', 1).toUpper();
    return !made.Fingerprint.isEmpty();
}

namespace {

// The fixture's certificate: the one given, else one made in its folder.
bool UseCertificate(TFtpTestServer &server, const TTestCertificate &given, QString &keyFile)
{
    TTestCertificate certificate = given;
    if (certificate.CertificateFile.isEmpty()
        && !MakeTestCertificate(server.TempDir->path(), certificate))
        return false;
    server.CertificateFile = certificate.CertificateFile;
    server.CertificateFingerprint = certificate.Fingerprint;
    keyFile = certificate.KeyFile;
    return true;
}

std::unique_ptr<TFtpTestServer> MakeServer(const QString &kind, const QString &root)
{
    auto server = MakeFixture<TFtpTestServer>(kind);
    if (!server)
        return nullptr;
    server->User = "zandrel";
    server->Password = "zandrel-secret";
    server->RemoteBase = "/";
    server->Root
        = root.isEmpty() ? server->TempDir->filePath("root") : QFileInfo(root).canonicalFilePath();
    if (root.isEmpty())
        QDir().mkpath(server->Root);
    if (!QFileInfo(server->Root).isDir()) {
        Fail(kind + ": the root folder \"" + root + "\" does not exist");
        return nullptr;
    }
    return server;
}

uid_t UserId(const char *name, gid_t *group)
{
    const passwd *entry = ::getpwnam(name); // fixtures start on the test's thread only
    *group = entry ? entry->pw_gid : 0;
    return entry ? entry->pw_uid : 0;
}

// Hands Root to vsftpd's user "ftp": the owner of everything in it, with a default ACL that
// gives ftp full access to whatever the test (as root) creates below it later.
QString GrantToFtpUser(const QString &root)
{
    gid_t gid = 0;
    const uid_t uid = UserId("ftp", &gid);
    if (!uid)
        return "the local user \"ftp\" does not exist";
    // The user must be able to pass through the temporary folders above Root.
    const QString boundary = QDir(QDir::tempPath()).canonicalPath() + '/';
    for (QString dir = QFileInfo(root).absolutePath(); dir.startsWith(boundary);
         dir = QFileInfo(dir).absolutePath()) {
        struct stat st = {};
        if (::stat(QFile::encodeName(dir).constData(), &st) == 0)
            ::chmod(QFile::encodeName(dir).constData(), (st.st_mode & 07777) | S_IXOTH);
    }
    // posix_acl_xattr: version 2, then {tag, perm, id} sorted by tag: user::rwx, user:ftp:rwx,
    // group::r-x, mask::rwx, other::r-x.
    QByteArray acl = QByteArray::fromHex("02000000"
                                         "01000700ffffffff020007000000000004000500ffffffff"
                                         "10000700ffffffff20000500ffffffff");
    qToLittleEndian(quint32(uid), acl.data() + 16);
    QStringList paths{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : paths) {
        const QByteArray name = QFile::encodeName(path);
        if (::lchown(name.constData(), uid, gid) != 0)
            return "cannot hand " + path + " to user ftp";
        // Without ACL support the ownership alone must do.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            ::setxattr(name.constData(), "system.posix_acl_default", acl.constData(),
                       size_t(acl.size()), 0);
    }
    return {};
}

} // namespace

bool ProcessAlive(qint64 pid)
{
    return Running(static_cast<pid_t>(pid));
}

QList<qint64> ProcessTree(qint64 pid)
{
    QList<qint64> tree;
    for (const pid_t member : pid > 0 ? Descendants(pid_t(pid)) : std::vector<pid_t>()) {
        if (ProcessAlive(member))
            tree.append(member);
    }
    return tree;
}

TTestProcess::TTestProcess() = default;

TTestProcess::~TTestProcess()
{
    Stop();
    if (PortLock >= 0)
        ::close(PortLock);
}

void TTestProcess::Stop()
{
    if (Pid > 0)
        KillTree(static_cast<pid_t>(Pid));
    if (Process)
        Process->waitForFinished(10000);
    Process.reset();
    Pid = 0;
}

QString TFtpTestServer::LocalPath(const QString &remotePath) const
{
    QString relative = remotePath;
    while (relative.startsWith('/'))
        relative.remove(0, 1);
    return Root.isEmpty() || relative.isEmpty() ? Root : Root + '/' + relative;
}

QStringList TFtpTestServer::ProtocolLog() const
{
    QStringList commands;
    const QStringList lines = QString::fromUtf8(ReadWholeFile(CommandLog)).split('\n');
    // vsftpd: Sun Dec  6 09:31:02 2026 [pid 7655] [test] FTP command: Client "127.0.0.1", "PWD";
    // the others write the command alone.
    static const QRegularExpression vsftpd("FTP command: Client \"[^\"]*\", \"(.*)\"$");
    for (const QString &line : lines) {
        if (Kind != "vsftpd" && !line.isEmpty())
            commands << line;
        else if (const auto match = vsftpd.match(line); match.hasMatch())
            commands << match.captured(1);
    }
    return commands;
}

std::unique_ptr<TFtpTestServer> StartPyftpdlib(const QString &root,
                                               const TPyftpdlibOptions &options)
{
    auto server = MakeServer("pyftpdlib", root);
    if (!server)
        return nullptr;
    server->CommandLog = server->TempDir->filePath("commands.txt");
    QString command = "/usr/bin/python3 " + SupportFile("pyftpd.py") + " --root " + server->Root
                      + " --user " + server->User + " --password " + server->Password
                      + " --port {port} --pasv-min {pasv-min} --pasv-max {pasv-max}"
                      + " --command-log " + server->CommandLog;
    if (options.BandwidthLimit > 0)
        command += " --bandwidth " + QString::number(options.BandwidthLimit);
    if (options.HostileListing)
        command += " --hostile-listing";
    if (options.IdleTimeout > 0)
        command += " --idle-timeout " + QString::number(options.IdleTimeout);
    if (!options.RenameFault.isEmpty())
        command += " --rename-fault " + options.RenameFault;
    if (!options.TransferFault.isEmpty())
        command += " --transfer-fault " + options.TransferFault;
    if (!options.ListingFault.isEmpty())
        command += " --listing-fault " + options.ListingFault;
    if (options.Tls) {
        QString keyFile;
        if (!UseCertificate(*server, options.Certificate, keyFile))
            return nullptr;
        command += " --certfile " + server->CertificateFile + " --keyfile " + keyFile;
    }
    return Launch(std::move(server), true, false, command);
}

namespace {

// A server whose user is the local user "ftp", which takes the root over: only folders in the
// temporary folder may be given.
std::unique_ptr<TFtpTestServer> MakeFtpUserServer(const QString &kind, const QString &root)
{
    auto server = MakeServer(kind, root);
    if (!server)
        return nullptr;
    const QString error = server->Root.startsWith(QDir(QDir::tempPath()).canonicalPath() + '/')
                              ? GrantToFtpUser(server->Root)
                              : "the root folder must lie in the temporary folder";
    if (!error.isEmpty()) {
        Fail(kind + ": " + error);
        return nullptr;
    }
    return server;
}

// Output of a helper program fed `input`; empty (and a test failure) when it fails.
QString RunHelper(const QString &program, const QStringList &args, const QByteArray &input)
{
    QProcess helper;
    helper.start(program, args);
    helper.write(input);
    helper.closeWriteChannel();
    if (!helper.waitForFinished(30000) || helper.exitCode() != 0) {
        Fail(program + " failed: " + QString::fromUtf8(helper.readAllStandardError()));
        return {};
    }
    const QString output = QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
    return output.isEmpty() ? QStringLiteral("done") : output;
}

// "user:hash:uid:gid::home", the head of a passwd line for the server's user mapped to the local
// user "ftp", with a SHA-512 crypt hash (cheap to check, unlike pure-pw's argon2id default);
// empty when no hash could be made.
QString VirtualUser(const TFtpTestServer &server, const QString &home)
{
    const QString hash = RunHelper("openssl", {"passwd", "-6", "-stdin"}, server.Password.toUtf8());
    gid_t gid = 0;
    const uid_t uid = UserId("ftp", &gid);
    return hash.isEmpty()
               ? QString()
               : QString("%1:%2:%3:%4::%5").arg(server.User, hash).arg(uid).arg(gid).arg(home);
}

bool Unpacked(const QString &kind, const QString &program)
{
    if (QFileInfo(program).isExecutable())
        return true;
    Fail(kind + ": " + program + " is missing; run scripts/install-deps.sh as root");
    return false;
}

} // namespace

std::unique_ptr<TFtpTestServer> StartVsftpd(const QString &root, const TVsftpdOptions &options)
{
    auto server = MakeFtpUserServer("vsftpd", root);
    if (!server)
        return nullptr;
    QDir().mkpath(server->TempDir->filePath("empty"));
    server->CommandLog = server->TempDir->filePath("vsftpd.log");
    const QString command = "/usr/bin/unshare --mount --propagation private /bin/sh "
                            + SupportFile("vsftpd-run.sh") + " {dir} zandrel-vsftpd " + server->User
                            + " " + server->Password;
    const QString served = server->Root;
    QString extra
        = options.MaxPerIp > 0 ? QString("max_per_ip=%1\n").arg(options.MaxPerIp) : QString();
    if (options.MaxRate > 0)
        extra += QString("local_max_rate=%1\n").arg(options.MaxRate);
    if (options.Tls) {
        QString keyFile;
        if (!UseCertificate(*server, {}, keyFile))
            return nullptr;
        // vsftpd's own cipher default is one OpenSSL 3 no longer offers.
        extra += "ssl_enable=YES\nrsa_cert_file=" + server->CertificateFile
                 + "\nrsa_private_key_file=" + keyFile
                 + "\nssl_ciphers=HIGH\nforce_local_logins_ssl=NO\nforce_local_data_ssl=NO\n";
        if (options.ImplicitTls)
            extra += "implicit_ssl=YES\n";
    }
    // An implicit TLS server greets only inside TLS.
    return Launch(std::move(server), !options.ImplicitTls, false, command, "vsftpd.conf", served,
                  extra);
}

std::unique_ptr<TFtpTestServer> StartProftpd(const QString &root, const TProftpdOptions &options)
{
    const QString program = UnpackedServers + "/proftpd/usr/sbin/proftpd";
    if (!Unpacked("proftpd", program))
        return nullptr;
    auto server = MakeFtpUserServer("proftpd", root);
    if (!server)
        return nullptr;
    const QString user = VirtualUser(*server, server->Root);
    if (user.isEmpty())
        return nullptr;
    WriteWholeFile(server->TempDir->filePath("passwd"), (user + ":/bin/false\n").toUtf8());
    ::chmod(QFile::encodeName(server->TempDir->filePath("passwd")).constData(), 0600);
    server->CommandLog = server->TempDir->filePath("commands.log");
    QString extra;
    if (options.Tls) {
        QString keyFile;
        if (!UseCertificate(*server, {}, keyFile))
            return nullptr;
        extra = "TLSEngine on\nTLSLog {dir}/tls.log\nTLSRequired off\nTLSVerifyClient off\n"
                "TLSECCertificateFile "
                + server->CertificateFile + "\nTLSECCertificateKeyFile " + keyFile + "\n";
        if (options.Tls12Only)
            extra += "TLSProtocol TLSv1.2\n";
        extra.replace("{dir}", server->TempDir->path());
    }
    return Launch(std::move(server), true, true, program + " -n -q -c {dir}/proftpd.conf",
                  "proftpd.conf", QString(), extra);
}

std::unique_ptr<TFtpTestServer> StartPureFtpd(const QString &root, const TPureFtpdOptions &options)
{
    const QString base = UnpackedServers + "/pure-ftpd/usr";
    if (!Unpacked("pure-ftpd", base + "/sbin/pure-ftpd"))
        return nullptr;
    auto server = MakeFtpUserServer("pure-ftpd", root);
    if (!server)
        return nullptr;
    // A virtual user in a private database; "/./" chroots it to its home.
    const QString users = server->TempDir->filePath("users");
    const QString user = VirtualUser(*server, server->Root + "/./");
    WriteWholeFile(users + ".passwd", (user + "::::::::::::\n").toUtf8());
    if (user.isEmpty()
        || RunHelper(base + "/bin/pure-pw", {"mkdb", users + ".pdb", "-f", users + ".passwd"}, {})
               .isEmpty())
        return nullptr;
    QString command
        = base + "/sbin/pure-ftpd -S 127.0.0.1,{port} -p {pasv-min}:{pasv-max} -l puredb:" + users
          + ".pdb -E -A -H -g {dir}/pure-ftpd.pid";
    if (options.Tls) {
        QString keyFile;
        if (!UseCertificate(*server, {}, keyFile))
            return nullptr;
        // 2: TLS or nothing, for the login and the data connections alike.
        command += " -Y 2 -2 " + server->CertificateFile + "," + keyFile;
    }
    return Launch(std::move(server), true, true, command);
}

std::unique_ptr<TFtpTestServer> ServerFromUrl()
{
    const QString value = qEnvironmentVariable("ZANDREL_TEST_FTP_URL");
    if (value.isEmpty())
        return nullptr;
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "ftp" || url.host().isEmpty()) {
        Fail("ZANDREL_TEST_FTP_URL is not ftp://user:password@host:port/folder: " + value);
        return nullptr;
    }
    auto server = std::make_unique<TFtpTestServer>();
    server->Kind = "url";
    server->Host = url.host();
    server->Port = static_cast<quint16>(url.port(21));
    server->User = url.userName();
    server->Password = url.password();
    server->RemoteBase = url.path().isEmpty() ? "/" : url.path();
    return server;
}

std::unique_ptr<TTestProcess> StartMicrosocks()
{
    return Launch(MakeFixture<TTestProcess>("microsocks"), false, false,
                  "/usr/bin/microsocks -i 127.0.0.1 -p {port}");
}

std::unique_ptr<TTestProcess> StartDante()
{
    return Launch(MakeFixture<TTestProcess>("dante"), false, true,
                  "/usr/sbin/danted -f {dir}/danted.conf -p {dir}/danted.pid", "danted.conf");
}

std::unique_ptr<TTestProcess> StartFtpProxy()
{
    auto proxy = MakeFixture<TTestProcess>("ftp-proxy");
    if (!proxy)
        return nullptr;
    // ftp-proxy opens (and first removes) its log after dropping to nobody.
    const QString logDir = proxy->TempDir->filePath("log");
    QDir().mkpath(logDir);
    gid_t gid = 0;
    const uid_t uid = UserId("nobody", &gid);
    ::chown(QFile::encodeName(logDir).constData(), uid, gid);
    return Launch(std::move(proxy), true, true, "/usr/sbin/ftp-proxy -d -n -f {dir}/ftp-proxy.conf",
                  "ftp-proxy.conf");
}
