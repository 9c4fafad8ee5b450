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
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Placeholders and their values, filled into commands and configuration files.
using TVars = QList<std::pair<QString, QString>>;

// Blocks of ports below the ephemeral range: the server's port, then its passive data ports.
constexpr int FirstPort = 20000, BlockSize = 20, BlockCount = (32760 - FirstPort) / BlockSize;
// Where scripts/install-deps.sh unpacks servers that cannot be installed beside vsftpd.
const QString Unpacked = QStringLiteral("/opt/zandrel-test");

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
        ::close(lockFd);
    }
    lockFd = -1;
    return 0;
}

// State and parent from /proc (the fields follow the command name's last ')'); false once gone.
bool ReadStat(pid_t pid, char &state, pid_t &parent)
{
    const QByteArray text = ReadWholeFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = text.lastIndexOf(')');
    return end >= 0 && std::sscanf(text.constData() + end + 1, " %c %d", &state, &parent) == 2;
}

bool Running(pid_t pid, const char *gone = "ZXx")
{
    char state = 0;
    pid_t parent = 0;
    return pid > 0 && ReadStat(pid, state, parent) && !QByteArray(gone).contains(state);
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
        const std::vector<pid_t> below = children.value(all[i]);
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

// Freezes the tree (parent links: vsftpd's setsid() children too) so nothing forks away, kills
// it and waits until it is gone; the root stays a zombie for its QProcess to reap.
void KillTree(pid_t root)
{
    const auto waitGone = [](const std::set<pid_t> &tree, const char *gone, auto timeout) {
        const auto deadline = TClock::now() + timeout;
        for (const pid_t pid : tree) {
            while (Running(pid, gone) && TClock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        }
    };
    std::set<pid_t> frozen;
    for (bool found = true; found; waitGone(frozen, "ZXxTt", 300ms)) {
        found = false;
        for (const pid_t pid : Descendants(root))
            found |= frozen.insert(pid).second && ::kill(pid, SIGSTOP) == 0;
    }
    for (const pid_t pid : frozen)
        ::kill(pid, SIGKILL);
    waitGone(frozen, "ZXx", 10s);
}

// Starts args[0] in its own process group; it dies with the thread that started it. A daemon
// that changes its user loses PR_SET_PDEATHSIG, so a guard shell kills its group instead.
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

// "" once the port accepts a connection (with `greeting`: and says "220"), else what is wrong.
QString WaitReady(QProcess &process, int port, bool greeting)
{
    const auto ended = [&process] {
        process.waitForFinished(0);
        return process.state() == QProcess::NotRunning;
    };
    for (const auto deadline = TClock::now() + 5s; TClock::now() < deadline && !ended();) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        if (socket.waitForConnected(500)
            && (!greeting || (socket.waitForReadyRead(2000) && socket.peek(3) == "220")))
            return ended() ? "it ended at once" : "";
        std::this_thread::sleep_for(50ms);
    }
    return ended() ? "it ended at once" : "it did not answer in 5 s";
}

QString SupportFile(const char *name)
{
    return QStringLiteral(ZANDREL_SOURCE_DIR "/tests/support/") + QLatin1String(name);
}

QString Fill(QString text, const TVars &vars)
{
    for (const auto &[name, value] : vars)
        text.replace(name, value);
    return text;
}

// Command (arguments without blanks) and the template Config plus ExtraConfig get "{port}",
// "{pasv-min}", "{pasv-max}", "{dir}", "{unpacked}" and the fixture's own placeholders filled in.
struct TLaunch
{
    QString Command;
    const char *Config = nullptr;
    bool DropsPrivileges = false;
    bool Greeting = true; // ready once it says "220"
    QString ExtraConfig = {};
};

// Starts the fixture on a fresh block of ports; retries when the process ends at once (a port
// was taken between the check and its bind).
template <class T>
std::unique_ptr<T> Launch(std::unique_ptr<T> fixture, const TLaunch &how, const TVars &vars = {})
{
    if (!fixture)
        return nullptr;
    const QString dir = fixture->TempDir->path();
    QString failure = QString("no free block of %1 ports below 32768").arg(BlockSize);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int base = ReservePortBlock(fixture->PortLock);
        if (!base)
            break;
        const TVars all = vars
                          + TVars{{"{port}", QString::number(base)},
                                  {"{pasv-min}", QString::number(base + 1)},
                                  {"{pasv-max}", QString::number(base + BlockSize - 1)},
                                  {"{dir}", dir},
                                  {"{unpacked}", Unpacked}};
        if (how.Config)
            WriteWholeFile(
                dir + '/' + how.Config,
                Fill(QString::fromUtf8(ReadWholeFile(SupportFile(how.Config))) + how.ExtraConfig,
                     all)
                    .toUtf8());
        const QStringList args = Fill(how.Command, all).split(' ');
        fixture->Process = Spawn(args, dir + "/output.log", how.DropsPrivileges);
        fixture->Pid = fixture->Process->processId();
        fixture->Port = static_cast<quint16>(base);
        const QString problem = WaitReady(*fixture->Process, base, how.Greeting);
        if (problem.isEmpty())
            return fixture;
        fixture->Stop();
        ::close(std::exchange(fixture->PortLock, -1));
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

// A server on `root` (or a new folder) with "{root}", and with `tls` "{cert}" and "{key}", in
// `vars`; with `ftpUser` the local user "ftp" takes the root over.
std::unique_ptr<TFtpTestServer> MakeServer(const QString &kind, const QString &root, bool ftpUser,
                                           bool tls, TVars &vars, TTestCertificate given = {})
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
    // ftpd-run.sh hands it to the local user "ftp".
    const QString error
        = !QFileInfo(server->Root).isDir() ? "the root folder \"" + root + "\" does not exist"
          : ftpUser && !server->Root.startsWith(QDir(QDir::tempPath()).canonicalPath() + '/')
              ? "the root folder must lie in the temporary folder"
              : "";
    if (!error.isEmpty()) {
        Fail(kind + ": " + error);
        return nullptr;
    }
    vars = {{"{root}", server->Root}};
    if (tls) {
        if (given.CertificateFile.isEmpty() && !MakeTestCertificate(server->TempDir->path(), given))
            return nullptr;
        server->CertificateFile = given.CertificateFile;
        server->CertificateFingerprint = given.Fingerprint;
        vars << TVars{{"{cert}", given.CertificateFile}, {"{key}", given.KeyFile}};
    }
    return server;
}

// vsftpd, proftpd or pure-ftpd, run by ftpd-run.sh, which makes the virtual user first.
std::unique_ptr<TFtpTestServer> StartDaemon(const QString &kind, const QString &root, bool tls,
                                            TLaunch how)
{
    const QString program = Fill(how.Command.section(' ', 0, 0), {{"{unpacked}", Unpacked}});
    if (!QFileInfo(program).isExecutable()) {
        Fail(kind + ": " + program + " is missing; run scripts/install-deps.sh as root");
        return nullptr;
    }
    TVars vars;
    auto server = MakeServer(kind, root, true, tls, vars);
    if (!server)
        return nullptr;
    server->CommandLog
        = server->TempDir->filePath(kind == "vsftpd" ? "vsftpd.log" : "commands.log");
    how.DropsPrivileges = kind != "vsftpd";
    how.Command = "/usr/bin/unshare --mount --propagation private /bin/sh "
                  + SupportFile("ftpd-run.sh") + " " + kind + " {dir} {root} " + server->User + " "
                  + server->Password + " " + how.Command;
    return Launch(std::move(server), how, vars);
}

} // namespace

void ConfigureFor(TFtp &ftp, const TFtpTestServer &server, const TTestProcess *via)
{
    const TTestProcess &at = via ? *via : server;
    if (!server.HostKey.isEmpty()) {
        UseSshdKeys(server);
        ftp.Protocol = "sftp";
    }
    ftp.ServerName = at.Host;
    ftp.ServerPort = at.Port;
    ftp.UserName = server.User;
    ftp.Password = server.Password;
    ftp.Passive = true;
    ftp.Timeout = 10000;
}

bool MakeTestCertificate(const QString &folder, TTestCertificate &made)
{
    made = {folder + "/cert.pem", folder + "/key.pem", {}};
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start("openssl",
               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", made.KeyFile, "-out", made.CertificateFile, "-days", "2",
                "-subj", "/CN=127.0.0.1/O=Zandrel tests", "-addext",
                "subjectAltName=IP:127.0.0.1"});
    const bool ran = make.waitForFinished(30000) && make.exitCode() == 0;
    const auto read
        = ran ? QSslCertificate::fromPath(made.CertificateFile) : QList<QSslCertificate>();
    if (read.isEmpty()) {
        Fail("openssl req failed: " + QString::fromUtf8(make.readAll()));
        return false;
    }
    made.Fingerprint = read.front().digest(QCryptographicHash::Sha256).toHex(':').toUpper();
    return true;
}

bool ProcessAlive(qint64 pid)
{
    return Running(static_cast<pid_t>(pid));
}

QList<qint64> ProcessTree(qint64 pid)
{
    QList<qint64> tree;
    for (const pid_t member : Descendants(pid_t(pid)))
        if (pid > 0 && Running(member))
            tree.append(member);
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
    // sshd: paths below the login folder are the server's own, which are the local ones.
    if (!Root.isEmpty() && RemoteBase == Root && remotePath.startsWith(Root + '/'))
        return remotePath;
    const QString relative = QString(remotePath).remove(QRegularExpression("^/+"));
    return Root.isEmpty() || relative.isEmpty() ? Root : Root + '/' + relative;
}

QStringList TFtpTestServer::ProtocolLog() const
{
    // vsftpd: Sun Dec  6 09:31:02 2026 [pid 7655] [test] FTP command: Client "127.0.0.1", "PWD";
    // the others write the command alone.
    static const QRegularExpression vsftpd("FTP command: Client \"[^\"]*\", \"(.*)\"$");
    QStringList commands;
    for (const QString &line : QString::fromUtf8(ReadWholeFile(CommandLog)).split('\n')) {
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
    TVars vars;
    auto server = MakeServer("pyftpdlib", root, false, options.Tls, vars, options.Certificate);
    if (!server)
        return nullptr;
    server->CommandLog = server->TempDir->filePath("commands.txt");
    const auto number = [](qint64 value) { return value > 0 ? QString::number(value) : QString(); };
    const std::pair<const char *, QString> flags[]
        = {{"--user", server->User},
           {"--password", server->Password},
           {"--command-log", server->CommandLog},
           {"--bandwidth", number(options.BandwidthLimit)},
           {"--idle-timeout", number(options.IdleTimeout)},
           {"--rename-fault", options.RenameFault},
           {"--transfer-fault", options.TransferFault},
           {"--listing-fault", options.ListingFault},
           {"--pipelining-fault", options.PipeliningFault},
           {"--certfile", options.Tls ? "{cert}" : ""},
           {"--keyfile", options.Tls ? "{key}" : ""}};
    QString command = "/usr/bin/python3 " + SupportFile("pyftpd.py")
                      + " --root {root} --port {port} --pasv-min {pasv-min} --pasv-max {pasv-max}";
    for (const auto &[flag, value] : flags) {
        if (!value.isEmpty())
            command += QString(" %1 %2").arg(flag, value);
    }
    if (options.HostileListing)
        command += " --hostile-listing";
    return Launch(std::move(server), {.Command = command}, vars);
}

std::unique_ptr<TFtpTestServer> StartVsftpd(const QString &root, const TVsftpdOptions &options)
{
    const bool implicit = options.Tls && options.ImplicitTls;
    // An implicit TLS server greets only inside TLS.
    TLaunch how{.Command = "/usr/sbin/vsftpd {dir}/vsftpd.conf",
                .Config = "vsftpd.conf",
                .Greeting = !implicit};
    if (options.MaxPerIp > 0)
        how.ExtraConfig += QString("max_per_ip=%1\n").arg(options.MaxPerIp);
    if (options.MaxRate > 0)
        how.ExtraConfig += QString("local_max_rate=%1\n").arg(options.MaxRate);
    // vsftpd's own cipher default is one OpenSSL 3 no longer offers.
    if (options.Tls)
        how.ExtraConfig += "ssl_enable=YES\nrsa_cert_file={cert}\nrsa_private_key_file={key}\n"
                           "ssl_ciphers=HIGH\nforce_local_logins_ssl=NO\nforce_local_data_ssl=NO\n";
    if (implicit)
        how.ExtraConfig += "implicit_ssl=YES\n";
    return StartDaemon("vsftpd", root, options.Tls, how);
}

std::unique_ptr<TFtpTestServer> StartProftpd(const QString &root, const TProftpdOptions &options)
{
    TLaunch how{.Command = "{unpacked}/proftpd/usr/sbin/proftpd -n -q -c {dir}/proftpd.conf",
                .Config = "proftpd.conf"};
    if (options.Tls)
        how.ExtraConfig = "TLSEngine on\nTLSLog {dir}/tls.log\nTLSRequired off\n"
                          "TLSVerifyClient off\nTLSECCertificateFile {cert}\n"
                          "TLSECCertificateKeyFile {key}\n";
    if (options.Tls && options.Tls12Only)
        how.ExtraConfig += "TLSProtocol TLSv1.2\n";
    return StartDaemon("proftpd", root, options.Tls, how);
}

std::unique_ptr<TFtpTestServer> StartPureFtpd(const QString &root, const TPureFtpdOptions &options)
{
    // -Y 2: TLS or nothing, for the login and the data connections alike.
    return StartDaemon("pure-ftpd", root, options.Tls,
                       {.Command = "{unpacked}/pure-ftpd/usr/sbin/pure-ftpd -S 127.0.0.1,{port} "
                                   "-p {pasv-min}:{pasv-max} -l puredb:{dir}/users.pdb -E -A -H "
                                   "-g {dir}/pure-ftpd.pid"
                                   + QString(options.Tls ? " -Y 2 -2 {cert},{key}" : "")});
}

std::unique_ptr<TFtpTestServer> ServerFromUrl()
{
    const QString value = qEnvironmentVariable("ZANDREL_TEST_FTP_URL");
    const QUrl url(value, QUrl::StrictMode);
    if (value.isEmpty() || !url.isValid() || url.scheme() != "ftp" || url.host().isEmpty()) {
        if (!value.isEmpty())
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

namespace {

// ssh-keygen's ed25519 keys "host_key" and `more` in the fixture's folder; the host key's text and
// fingerprint, and the other keys' public halves, go into the fixture.
bool MakeSshKeys(TFtpTestServer &server, const QStringList &more = {})
{
    const QString dir = server.TempDir->path();
    for (const QString &key : QStringList{"host_key"} + more) {
        QProcess make;
        make.setProcessChannelMode(QProcess::MergedChannels);
        make.start("ssh-keygen",
                   {"-q", "-t", "ed25519", "-N", "", "-C", key, "-f", dir + '/' + key});
        if (!make.waitForFinished(30000) || make.exitCode() != 0) {
            Fail(server.Kind + ": ssh-keygen failed: " + QString::fromUtf8(make.readAll()));
            return false;
        }
    }
    const auto publicKey = [&](const char *key) {
        return QString::fromUtf8(ReadWholeFile(dir + '/' + key + ".pub")).trimmed();
    };
    server.HostKey = publicKey("host_key").section(' ', 0, 1);
    server.OtherKey = publicKey("other_key").section(' ', 0, 1);
    if (more.contains("client_key")) {
        server.ClientKeyFile = dir + "/client_key";
        WriteWholeFile(dir + "/authorized_keys", (publicKey("client_key") + '\n').toUtf8());
    }
    QProcess print;
    print.start("ssh-keygen", {"-l", "-E", "sha256", "-f", dir + "/host_key.pub"});
    print.waitForFinished(30000);
    server.HostKeyFingerprint = QString::fromUtf8(print.readAll()).section(' ', 1, 1);
    return true;
}

} // namespace

std::unique_ptr<TFtpTestServer> StartSshd(const QString &root)
{
    TVars vars;
    auto server = MakeServer("sshd", root, false, false, vars);
    if (!server || !MakeSshKeys(*server, {"client_key", "other_key"}))
        return nullptr;
    const passwd *user = ::getpwuid(::getuid());
    server->User = user ? QString::fromLocal8Bit(user->pw_name) : QString();
    server->Password.clear();
    server->RemoteBase = server->Root;
    // The privilege separation folder the packaged service would make.
    ::mkdir("/run/sshd", 0755);
    vars << TVars{{"{user}", server->User}};
    return Launch(std::move(server),
                  {.Command = "/usr/sbin/sshd -D -e -f {dir}/sshd.conf -p {port}",
                   .Config = "sshd.conf",
                   .Greeting = false},
                  vars);
}

std::unique_ptr<TFtpTestServer> StartScriptedSftp(const QString &auth, const QString &root,
                                                  const TPyftpdlibOptions &options)
{
    TVars vars;
    auto server = MakeServer("asyncssh", root, false, false, vars);
    if (!server || !MakeSshKeys(*server))
        return nullptr;
    server->CommandLog = server->TempDir->filePath("commands.txt");
    QString command = "/usr/bin/python3 " + SupportFile("sftpd.py")
                      + " --port {port} --root {root} --host-key {dir}/host_key --auth " + auth
                      + " --user " + server->User + " --password " + server->Password
                      + " --command-log " + server->CommandLog;
    if (options.BandwidthLimit > 0)
        command += " --bandwidth " + QString::number(options.BandwidthLimit);
    if (!options.RenameFault.isEmpty())
        command += " --rename-fault " + options.RenameFault;
    if (options.RefuseChmod)
        command += " --chmod-fault";
    if (options.FullAt > 0)
        command += " --full-at " + QString::number(options.FullAt);
    return Launch(std::move(server), {.Command = command, .Greeting = false}, vars);
}

void UseSshdKeys(const TFtpTestServer &server)
{
    const QString ssh = QDir::homePath() + "/.ssh";
    QDir().mkpath(ssh);
    QFile::remove(ssh + "/id_ed25519");
    if (!server.ClientKeyFile.isEmpty())
        QFile::copy(server.ClientKeyFile, ssh + "/id_ed25519");
    QFile::setPermissions(ssh + "/id_ed25519", QFile::ReadOwner | QFile::WriteOwner);
    WriteWholeFile(ssh + "/known_hosts", KnownHostsLine(server, server.HostKey).toUtf8());
}

QString KnownHostsLine(const TFtpTestServer &server, const QString &key)
{
    return QString("[%1]:%2 %3\n").arg(server.Host).arg(server.Port).arg(key);
}

std::unique_ptr<TTestProcess> StartMicrosocks()
{
    return Launch(MakeFixture<TTestProcess>("microsocks"),
                  {.Command = "/usr/bin/microsocks -i 127.0.0.1 -p {port}", .Greeting = false});
}

std::unique_ptr<TTestProcess> StartDante()
{
    return Launch(MakeFixture<TTestProcess>("dante"),
                  {.Command = "/usr/sbin/danted -f {dir}/danted.conf -p {dir}/danted.pid",
                   .Config = "danted.conf",
                   .DropsPrivileges = true,
                   .Greeting = false});
}

std::unique_ptr<TTestProcess> StartFtpProxy()
{
    auto proxy = MakeFixture<TTestProcess>("ftp-proxy");
    if (!proxy)
        return nullptr;
    // ftp-proxy opens (and first removes) its log after dropping to nobody.
    const QByteArray logDir = QFile::encodeName(proxy->TempDir->filePath("log"));
    ::mkdir(logDir.constData(), 0777);
    ::chmod(logDir.constData(), 0777); // whatever the umask
    return Launch(std::move(proxy), {.Command = "/usr/sbin/ftp-proxy -d -n -f {dir}/ftp-proxy.conf",
                                     .Config = "ftp-proxy.conf",
                                     .DropsPrivileges = true});
}
