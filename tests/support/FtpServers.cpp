#include "tests/support/FtpServers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Reaches the private parts of the fixture objects from the start functions.
struct TFixtureAccess
{
    static QString &CommandLog(TFtpTestServer &s) { return s.FCommandLog; }
    static QString &OutputFile(TFtpTestServer &s) { return s.FOutputFile; }
    static int &PortLock(TFtpTestServer &s) { return s.FPortLock; }
    static std::unique_ptr<QTemporaryDir> &TempDir(TFtpTestServer &s) { return s.FTempDir; }
    static QString &OutputFile(TProxyProcess &p) { return p.FOutputFile; }
    static int &PortLock(TProxyProcess &p) { return p.FPortLock; }
    static std::unique_ptr<QTemporaryDir> &TempDir(TProxyProcess &p) { return p.FTempDir; }
};

namespace {

using TClock = std::chrono::steady_clock;

// Ports below the ephemeral range, handed out in blocks: the first port of a block is the
// server's, the others its passive data ports.
constexpr int FirstPort = 20000;
constexpr int BlockSize = 20;
constexpr int BlockCount = (32760 - FirstPort) / BlockSize;
constexpr int ReadyTimeoutMs = 5000;
constexpr int StartAttempts = 4;

const QString LoopbackHost = QStringLiteral("127.0.0.1");
const QString TestUser = QStringLiteral("zandrel");
const QString TestPassword = QStringLiteral("zandrel-secret");

// ---------------------------------------------------------------------------------------------
// Failure reporting

void Fail(const QString &message)
{
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << message.toStdString();
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

QString Tail(const QString &path, qsizetype maxChars = 6000)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    return text.size() > maxChars ? QStringLiteral("...") + text.right(maxChars) : text;
}

// The output file and every log in the fixture's folder.
QString CollectOutput(const QString &outputFile, const QTemporaryDir *dir)
{
    QString text = Tail(outputFile);
    if (dir) {
        QDirIterator it(dir->path(), {QStringLiteral("*.log")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path == outputFile)
                continue;
            const QString log = Tail(path);
            if (!log.isEmpty())
                text += QStringLiteral("\n--- %1:\n%2").arg(QFileInfo(path).fileName(), log);
        }
    }
    return text.trimmed().isEmpty() ? QStringLiteral("(no output)") : text;
}

// ---------------------------------------------------------------------------------------------
// Port blocks

bool PortFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

struct TPortBlock
{
    int Base = 0;
    int LockFd = -1;
};

// A lock file per block (flock, released when the process ends) keeps parallel test processes
// apart; the bind test skips ports other programs hold.
TPortBlock ReservePortBlock()
{
    static const QByteArray lockDir = "/tmp/zandrel-test-ports";
    ::mkdir(lockDir.constData(), 0777);
    const int start = static_cast<int>(QRandomGenerator::global()->bounded(BlockCount));
    for (int i = 0; i < BlockCount; ++i) {
        const int base = FirstPort + ((start + i) % BlockCount) * BlockSize;
        const QByteArray path = lockDir + '/' + QByteArray::number(base) + ".lock";
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        bool free = true;
        for (int port = base; port < base + BlockSize && free; ++port)
            free = PortFree(port);
        if (free)
            return {base, fd};
        ::close(fd);
    }
    return {};
}

void ReleasePortBlock(int &lockFd)
{
    if (lockFd >= 0)
        ::close(lockFd);
    lockFd = -1;
}

// ---------------------------------------------------------------------------------------------
// /proc

struct TProcStat
{
    pid_t Ppid = 0;
    char State = '?';
};

bool ReadProcStat(pid_t pid, TProcStat &out)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    // The command name may hold blanks and parentheses: the fields follow the last ')'.
    const char *end = std::strrchr(buffer, ')');
    if (!end)
        return false;
    char state = '?';
    int ppid = 0;
    if (std::sscanf(end + 1, " %c %d", &state, &ppid) != 2)
        return false;
    out.State = state;
    out.Ppid = ppid;
    return true;
}

bool Live(const TProcStat &stat)
{
    return stat.State != 'Z' && stat.State != 'X' && stat.State != 'x';
}

QHash<pid_t, std::vector<pid_t>> ChildrenByParent()
{
    QHash<pid_t, std::vector<pid_t>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        TProcStat stat;
        if (numeric && ReadProcStat(pid, stat))
            children[stat.Ppid].push_back(pid);
    }
    return children;
}

std::vector<pid_t> Descendants(pid_t root)
{
    const auto children = ChildrenByParent();
    std::vector<pid_t> all{root};
    for (size_t i = 0; i < all.size(); ++i) {
        const auto it = children.constFind(all[i]);
        if (it != children.constEnd())
            all.insert(all.end(), it->begin(), it->end());
    }
    return all;
}

bool StoppedOrGone(pid_t pid)
{
    TProcStat stat;
    return !ReadProcStat(pid, stat) || !Live(stat) || stat.State == 'T' || stat.State == 't';
}

// Freezes the tree first so no process can fork or be reparented away from it while it is
// collected, then kills all of it. Session processes that call setsid() stay in the tree
// because the tree is built from parent links, not from process groups.
void KillTree(pid_t root)
{
    std::set<pid_t> frozen;
    for (int round = 0; round < 100; ++round) {
        bool found = false;
        for (const pid_t pid : Descendants(root)) {
            if (frozen.insert(pid).second) {
                ::kill(pid, SIGSTOP);
                found = true;
            }
        }
        if (!found)
            break;
        const auto deadline = TClock::now() + std::chrono::milliseconds(300);
        for (const pid_t pid : frozen) {
            while (!StoppedOrGone(pid) && TClock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (const pid_t pid : frozen)
        ::kill(pid, SIGKILL);
}

// Our own child: reap it so no zombie of ours is left.
void Reap(pid_t pid)
{
    const auto deadline = TClock::now() + std::chrono::seconds(10);
    while (TClock::now() < deadline) {
        const pid_t result = ::waitpid(pid, nullptr, WNOHANG);
        if (result == pid || (result < 0 && errno != EINTR))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void WaitGone(const std::vector<pid_t> &pids)
{
    const auto deadline = TClock::now() + std::chrono::seconds(5);
    for (const pid_t pid : pids) {
        while (ProcessAlive(pid) && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// ---------------------------------------------------------------------------------------------
// Children started by the fixtures. Whoever removes a pid from this registry stops and reaps
// it, so the exit safety net and a late destructor never both act on it (its number could be
// reused by then).

std::mutex &RegistryMutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}

std::set<pid_t> &Registry()
{
    static auto *pids = new std::set<pid_t>;
    return *pids;
}

bool Unregister(pid_t pid)
{
    std::lock_guard lock(RegistryMutex());
    return Registry().erase(pid) > 0;
}

void StopChild(pid_t pid)
{
    const std::vector<pid_t> tree = Descendants(pid);
    KillTree(pid);
    Reap(pid);
    WaitGone(tree);
}

void StopAllChildren()
{
    std::set<pid_t> pids;
    {
        std::lock_guard lock(RegistryMutex());
        pids.swap(Registry());
    }
    for (const pid_t pid : pids)
        StopChild(pid);
}

std::terminate_handler PreviousTerminate = nullptr;

[[noreturn]] void TerminateHandler()
{
    StopAllChildren();
    if (PreviousTerminate)
        PreviousTerminate();
    std::abort();
}

void InstallSafetyNet()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegistryMutex();
        Registry();
        std::atexit(StopAllChildren);
        PreviousTerminate = std::set_terminate(TerminateHandler);
    });
}

// Starts argv[0] in its own process group with stdout and stderr in outputFile. The child dies
// with the thread that started it (PR_SET_PDEATHSIG), so a crashed or killed test leaves no
// server behind. The kernel forgets that request when a process changes its user, so a daemon
// that drops privileges runs under a guard shell that kills the group when the test dies.
pid_t Spawn(const QStringList &args, const QString &outputFile, bool dropsPrivileges,
            QString *error)
{
    InstallSafetyNet();
    QStringList command = args;
    if (dropsPrivileges)
        command = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("trap 'kill -KILL 0' TERM; \"$0\" \"$@\" & wait $!")}
                  + args;
    std::vector<QByteArray> storage;
    for (const QString &arg : command)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const QByteArray output = outputFile.toLocal8Bit();
    const pid_t parent = ::getpid();

    std::lock_guard lock(RegistryMutex());
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, dropsPrivileges ? SIGTERM : SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (in < 0 || out < 0)
            ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1})
            ::signal(sig, SIG_DFL);
        ::execv(argv[0], argv.data());
        static const char message[] = "exec failed\n";
        [[maybe_unused]] const ssize_t ignored = ::write(2, message, sizeof message - 1);
        ::_exit(127);
    }
    if (pid < 0) {
        *error
            = QStringLiteral("fork failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return 0;
    }
    Registry().insert(pid);
    return pid;
}

// True while the child runs; reaps and forgets it once it has ended.
bool ChildRunning(pid_t pid)
{
    const pid_t result = ::waitpid(pid, nullptr, WNOHANG);
    if (result == 0)
        return true;
    Unregister(pid);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Readiness

int ConnectLoopback(int port, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int soError = 0;
        socklen_t length = sizeof soError;
        if (::poll(&p, 1, timeoutMs) != 1
            || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// The first complete line the server sends, or "" when none arrives in time.
QByteArray ReadFirstLine(int fd, int timeoutMs)
{
    QByteArray data;
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!data.contains('\n')) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1)
            return {};
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        data.append(buffer, n);
    }
    return data.left(data.indexOf('\n')).trimmed();
}

enum class TReady { Ready, Exited, TimedOut };

// Waits until the port accepts a connection (and, for FTP, greets with "220") while the child
// still runs.
TReady WaitReady(pid_t pid, int port, bool expectGreeting)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(ReadyTimeoutMs);
    while (TClock::now() < deadline) {
        if (!ChildRunning(pid))
            return TReady::Exited;
        const int fd = ConnectLoopback(port, 500);
        if (fd >= 0) {
            const bool ready = !expectGreeting || ReadFirstLine(fd, 2000).startsWith("220");
            ::close(fd);
            if (ready)
                return ChildRunning(pid) ? TReady::Ready : TReady::Exited;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ChildRunning(pid) ? TReady::TimedOut : TReady::Exited;
}

// ---------------------------------------------------------------------------------------------
// Starting

struct TStartPlan
{
    QString What;                                 // for messages: "StartVsftpd"
    bool Greeting = true;                         // FTP greeting "220" marks readiness
    bool DropsPrivileges = false;                 // the daemon switches to another user
    std::function<QStringList(int base)> Prepare; // writes configs, returns argv
};

struct TStarted
{
    pid_t Pid = 0;
    TPortBlock Block;
};

// Starts on a fresh port block, retrying when the server dies at once (a port taken between
// the check and its bind).
TStarted StartOnFreePorts(const TStartPlan &plan, const QString &outputFile,
                          const QTemporaryDir *dir)
{
    QString failure;
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        TPortBlock block = ReservePortBlock();
        if (block.LockFd < 0) {
            failure = QStringLiteral("no free block of %1 ports below 32768").arg(BlockSize);
            break;
        }
        const QStringList args = plan.Prepare(block.Base);
        if (args.isEmpty()) {
            ReleasePortBlock(block.LockFd);
            failure = QStringLiteral("could not write its configuration in %1")
                          .arg(dir ? dir->path() : QString());
            break;
        }
        QString error;
        const pid_t pid = Spawn(args, outputFile, plan.DropsPrivileges, &error);
        if (!pid) {
            ReleasePortBlock(block.LockFd);
            failure = error;
            break;
        }
        const TReady ready = WaitReady(pid, block.Base, plan.Greeting);
        if (ready == TReady::Ready)
            return {pid, block};
        if (Unregister(pid))
            StopChild(pid);
        failure = ready == TReady::Exited
                      ? QStringLiteral("it ended at once (port %1)").arg(block.Base)
                      : QStringLiteral("it did not answer%1 on 127.0.0.1:%2 within %3 s")
                            .arg(plan.Greeting ? QStringLiteral(" \"220\"") : QString())
                            .arg(block.Base)
                            .arg(ReadyTimeoutMs / 1000);
        failure += QStringLiteral("\ncommand: %1\noutput:\n%2")
                       .arg(args.join(QLatin1Char(' ')), CollectOutput(outputFile, dir));
        ReleasePortBlock(block.LockFd);
        if (ready == TReady::TimedOut)
            break;
    }
    Fail(QStringLiteral("%1: the server could not be started: %2").arg(plan.What, failure));
    return {};
}

std::unique_ptr<QTemporaryDir> MakeTempDir(const QString &what)
{
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zandrel-") + what
                                               + QStringLiteral("-XXXXXX"));
    if (!dir->isValid()) {
        Fail(QStringLiteral("%1: cannot create a temporary folder: %2")
                 .arg(what, dir->errorString()));
        return nullptr;
    }
    // Servers that drop to an unprivileged user still reach their files here.
    ::chmod(QFile::encodeName(dir->path()).constData(), 0711);
    return dir;
}

bool WriteText(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(text.toUtf8()) == text.toUtf8().size();
}

QString SupportFile(const char *name)
{
    return QStringLiteral(ZANDREL_SOURCE_DIR "/tests/support/") + QLatin1String(name);
}

// ---------------------------------------------------------------------------------------------
// Handing a folder to vsftpd's user "ftp"

// Default ACL giving the ftp user full access to everything created below a folder later,
// whoever creates it (tests write into Root as root).
bool SetDefaultAcl(const QByteArray &path, uid_t ftpUid)
{
    // posix_acl_xattr: version 2, then entries {tag, perm, id} sorted by tag.
    struct TEntry
    {
        quint16 Tag, Perm;
        quint32 Id;
    };
    constexpr quint32 undefinedId = 0xffffffffu;
    const TEntry entries[] = {{0x01, 7, undefinedId},
                              {0x02, 7, static_cast<quint32>(ftpUid)},
                              {0x04, 5, undefinedId},
                              {0x10, 7, undefinedId},
                              {0x20, 5, undefinedId}};
    QByteArray value;
    const auto append32 = [&](quint32 v) {
        const quint32 le = qToLittleEndian(v);
        value.append(reinterpret_cast<const char *>(&le), 4);
    };
    const auto append16 = [&](quint16 v) {
        const quint16 le = qToLittleEndian(v);
        value.append(reinterpret_cast<const char *>(&le), 2);
    };
    append32(2);
    for (const TEntry &entry : entries) {
        append16(entry.Tag);
        append16(entry.Perm);
        append32(entry.Id);
    }
    return ::setxattr(path.constData(), "system.posix_acl_default", value.constData(),
                      static_cast<size_t>(value.size()), 0)
           == 0;
}

bool GrantToFtpUser(const QString &root, QString *error)
{
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwnam_r("ftp", &entry, buffer, sizeof buffer, &found) != 0 || !found) {
        *error = QStringLiteral("the local user \"ftp\" does not exist");
        return false;
    }
    const uid_t uid = entry.pw_uid;
    const gid_t gid = entry.pw_gid;

    // The user must be able to pass through the temporary folders above Root.
    const QString boundary = QDir(QDir::tempPath()).canonicalPath();
    for (QString dir = QFileInfo(root).absolutePath(); dir.startsWith(boundary + QLatin1Char('/'));
         dir = QFileInfo(dir).absolutePath()) {
        const QByteArray path = QFile::encodeName(dir);
        struct stat st = {};
        if (::stat(path.constData(), &st) == 0 && !(st.st_mode & S_IXOTH))
            ::chmod(path.constData(), (st.st_mode & 07777) | S_IXOTH);
    }

    const auto grant = [&](const QString &path, bool isDir) {
        const QByteArray name = QFile::encodeName(path);
        if (::lchown(name.constData(), uid, gid) != 0) {
            *error = QStringLiteral("cannot hand %1 to user ftp: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (isDir)
            SetDefaultAcl(name, uid); // without ACL support the ownership alone must do
        return true;
    };
    if (!grant(root, true))
        return false;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!grant(info.filePath(), info.isDir() && !info.isSymLink()))
            return false;
    }
    return true;
}

QString ChooseRoot(const QString &given, const QTemporaryDir &dir, const QString &what)
{
    if (given.isEmpty()) {
        const QString root = dir.path() + QStringLiteral("/root");
        if (!QDir().mkpath(root)) {
            Fail(QStringLiteral("%1: cannot create %2").arg(what, root));
            return {};
        }
        return root;
    }
    const QFileInfo info(given);
    if (!info.isDir()) {
        Fail(QStringLiteral("%1: the root folder %2 does not exist").arg(what, given));
        return {};
    }
    return info.canonicalFilePath();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Process helpers

bool ProcessAlive(qint64 pid)
{
    TProcStat stat;
    return pid > 0 && ReadProcStat(static_cast<pid_t>(pid), stat) && Live(stat);
}

QList<qint64> ProcessTree(qint64 pid)
{
    QList<qint64> tree;
    if (pid <= 0)
        return tree;
    for (const pid_t member : Descendants(static_cast<pid_t>(pid))) {
        if (ProcessAlive(member))
            tree.append(member);
    }
    return tree;
}

// ---------------------------------------------------------------------------------------------
// TFtpTestServer

TFtpTestServer::TFtpTestServer() = default;

TFtpTestServer::~TFtpTestServer()
{
    Stop();
    ReleasePortBlock(FPortLock);
}

void TFtpTestServer::Stop()
{
    const pid_t pid = static_cast<pid_t>(Pid);
    Pid = 0;
    if (pid > 0 && Unregister(pid))
        StopChild(pid);
}

bool TFtpTestServer::Running() const
{
    return ProcessAlive(Pid);
}

QString TFtpTestServer::LocalPath(const QString &remotePath) const
{
    if (Root.isEmpty())
        return {};
    QString relative = remotePath;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return relative.isEmpty() ? Root : Root + QLatin1Char('/') + relative;
}

void TFtpTestServer::ShareRoot()
{
    QString error;
    if (Kind == QLatin1String("vsftpd") && !GrantToFtpUser(Root, &error))
        Fail(QStringLiteral("ShareRoot: %1").arg(error));
}

QStringList TFtpTestServer::ProtocolLog() const
{
    QStringList commands;
    QFile file(FCommandLog);
    if (FCommandLog.isEmpty() || !file.open(QIODevice::ReadOnly))
        return commands;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (Kind == QLatin1String("vsftpd")) {
        // Sun Dec  6 09:31:02 2026 [pid 7655] [test] FTP command: Client "127.0.0.1", "PWD"
        static const QString marker = QStringLiteral("FTP command: Client \"");
        for (const QString &line : lines) {
            const qsizetype at = line.indexOf(marker);
            const qsizetype start
                = at < 0 ? -1 : line.indexOf(QStringLiteral("\", \""), at + marker.size());
            if (start >= 0 && line.endsWith(QLatin1Char('"')))
                commands.append(line.mid(start + 4, line.size() - start - 5));
        }
    } else {
        for (const QString &line : lines) {
            if (!line.isEmpty())
                commands.append(line);
        }
    }
    return commands;
}

QString TFtpTestServer::ServerOutput() const
{
    return CollectOutput(FOutputFile, FTempDir.get());
}

std::unique_ptr<TFtpTestServer> StartPyftpdlib(const QString &root,
                                               const TPyftpdlibOptions &options)
{
    auto server = std::make_unique<TFtpTestServer>();
    auto &dir = TFixtureAccess::TempDir(*server);
    dir = MakeTempDir(QStringLiteral("pyftpdlib"));
    if (!dir)
        return nullptr;
    server->Kind = QStringLiteral("pyftpdlib");
    server->Host = LoopbackHost;
    server->User = TestUser;
    server->Password = TestPassword;
    server->RemoteBase = QStringLiteral("/");
    server->Root = ChooseRoot(root, *dir, QStringLiteral("StartPyftpdlib"));
    if (server->Root.isEmpty())
        return nullptr;
    const QString commandLog = dir->path() + QStringLiteral("/commands.txt");
    TFixtureAccess::CommandLog(*server) = commandLog;
    const QString output = dir->path() + QStringLiteral("/pyftpdlib.log");
    TFixtureAccess::OutputFile(*server) = output;

    TStartPlan plan;
    plan.What = QStringLiteral("StartPyftpdlib");
    plan.Prepare = [&](int base) {
        QFile::remove(commandLog);
        QStringList args{QStringLiteral("/usr/bin/python3"), SupportFile("pyftpd.py"),
                         QStringLiteral("--root"),           server->Root,
                         QStringLiteral("--user"),           server->User,
                         QStringLiteral("--password"),       server->Password,
                         QStringLiteral("--host"),           server->Host,
                         QStringLiteral("--port"),           QString::number(base),
                         QStringLiteral("--pasv-min"),       QString::number(base + 1),
                         QStringLiteral("--pasv-max"),       QString::number(base + BlockSize - 1),
                         QStringLiteral("--command-log"),    commandLog};
        if (options.BandwidthLimit > 0)
            args << QStringLiteral("--bandwidth") << QString::number(options.BandwidthLimit);
        if (options.ListFullPaths)
            args << QStringLiteral("--list-full-paths");
        return args;
    };
    const TStarted started = StartOnFreePorts(plan, output, dir.get());
    if (!started.Pid)
        return nullptr;
    server->Pid = started.Pid;
    server->Port = static_cast<quint16>(started.Block.Base);
    server->PasvMinPort = static_cast<quint16>(started.Block.Base + 1);
    server->PasvMaxPort = static_cast<quint16>(started.Block.Base + BlockSize - 1);
    TFixtureAccess::PortLock(*server) = started.Block.LockFd;
    return server;
}

std::unique_ptr<TFtpTestServer> StartVsftpd(const QString &root)
{
    const QString what = QStringLiteral("StartVsftpd");
    auto server = std::make_unique<TFtpTestServer>();
    auto &dir = TFixtureAccess::TempDir(*server);
    dir = MakeTempDir(QStringLiteral("vsftpd"));
    if (!dir)
        return nullptr;
    server->Kind = QStringLiteral("vsftpd");
    server->Host = LoopbackHost;
    server->User = TestUser;
    server->Password = TestPassword;
    server->RemoteBase = QStringLiteral("/");
    server->Root = ChooseRoot(root, *dir, what);
    if (server->Root.isEmpty())
        return nullptr;
    const QString boundary = QDir(QDir::tempPath()).canonicalPath() + QLatin1Char('/');
    if (!server->Root.startsWith(boundary)) {
        Fail(QStringLiteral("%1: the root folder %2 must lie in %3: vsftpd's user takes it over")
                 .arg(what, server->Root, boundary));
        return nullptr;
    }
    QString error;
    if (!GrantToFtpUser(server->Root, &error)) {
        Fail(QStringLiteral("%1: %2").arg(what, error));
        return nullptr;
    }
    const QString emptyDir = dir->path() + QStringLiteral("/empty");
    QDir().mkpath(emptyDir);
    const QString protocolLog = dir->path() + QStringLiteral("/vsftpd.log");
    TFixtureAccess::CommandLog(*server) = protocolLog;
    const QString output = dir->path() + QStringLiteral("/output.log");
    TFixtureAccess::OutputFile(*server) = output;
    const QString configFile = dir->path() + QStringLiteral("/vsftpd.conf");
    const QString service = QStringLiteral("zandrel-vsftpd");

    TStartPlan plan;
    plan.What = what;
    plan.Prepare = [&](int base) -> QStringList {
        QFile::remove(protocolLog);
        const QStringList lines{
            QStringLiteral("listen=YES"),
            QStringLiteral("listen_ipv6=NO"),
            QStringLiteral("listen_address=127.0.0.1"),
            QStringLiteral("listen_port=%1").arg(base),
            QStringLiteral("background=NO"),
            // YES fails at login with "500 OOPS: priv_sock_get_cmd".
            QStringLiteral("seccomp_sandbox=NO"),
            QStringLiteral("anonymous_enable=NO"),
            QStringLiteral("local_enable=YES"),
            QStringLiteral("write_enable=YES"),
            QStringLiteral("chmod_enable=YES"),
            QStringLiteral("local_umask=022"),
            // The default ACL would otherwise let uploads come out group-writable.
            QStringLiteral("file_open_mode=0644"),
            // RFC 959 line-end conversion in ASCII mode, off in vsftpd by default.
            QStringLiteral("ascii_upload_enable=YES"),
            QStringLiteral("ascii_download_enable=YES"),
            QStringLiteral("guest_enable=YES"),
            QStringLiteral("guest_username=ftp"),
            QStringLiteral("virtual_use_local_privs=YES"),
            QStringLiteral("local_root=%1").arg(server->Root),
            QStringLiteral("chroot_local_user=YES"),
            QStringLiteral("allow_writeable_chroot=YES"),
            QStringLiteral("secure_chroot_dir=%1").arg(emptyDir),
            QStringLiteral("pam_service_name=%1").arg(service),
            QStringLiteral("userlist_enable=NO"),
            QStringLiteral("tcp_wrappers=NO"),
            QStringLiteral("pasv_enable=YES"),
            QStringLiteral("pasv_min_port=%1").arg(base + 1),
            QStringLiteral("pasv_max_port=%1").arg(base + BlockSize - 1),
            QStringLiteral("port_enable=YES"),
            QStringLiteral("connect_from_port_20=NO"),
            QStringLiteral("xferlog_enable=YES"),
            QStringLiteral("xferlog_std_format=NO"),
            QStringLiteral("log_ftp_protocol=YES"),
            QStringLiteral("vsftpd_log_file=%1").arg(protocolLog),
            QStringLiteral("syslog_enable=NO"),
        };
        if (!WriteText(configFile, lines.join(QLatin1Char('\n')) + QLatin1Char('\n')))
            return {};
        return {QStringLiteral("/usr/bin/unshare"),
                QStringLiteral("--mount"),
                QStringLiteral("--propagation"),
                QStringLiteral("private"),
                QStringLiteral("/bin/sh"),
                SupportFile("vsftpd-run.sh"),
                dir->path(),
                service,
                server->User,
                server->Password};
    };
    const TStarted started = StartOnFreePorts(plan, output, dir.get());
    if (!started.Pid)
        return nullptr;
    server->Pid = started.Pid;
    server->Port = static_cast<quint16>(started.Block.Base);
    server->PasvMinPort = static_cast<quint16>(started.Block.Base + 1);
    server->PasvMaxPort = static_cast<quint16>(started.Block.Base + BlockSize - 1);
    TFixtureAccess::PortLock(*server) = started.Block.LockFd;
    return server;
}

std::unique_ptr<TFtpTestServer> ServerFromUrl()
{
    const QByteArray value = qgetenv("ZANDREL_TEST_FTP_URL");
    if (value.isEmpty())
        return nullptr;
    const QUrl url(QString::fromUtf8(value), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("ftp") || url.host().isEmpty()) {
        Fail(QStringLiteral("ZANDREL_TEST_FTP_URL is not ftp://user:password@host:port/folder: %1")
                 .arg(QString::fromUtf8(value)));
        return nullptr;
    }
    auto server = std::make_unique<TFtpTestServer>();
    server->Kind = QStringLiteral("url");
    server->Host = url.host();
    server->Port = static_cast<quint16>(url.port(21));
    server->User = url.userName();
    server->Password = url.password();
    server->RemoteBase = url.path().isEmpty() ? QStringLiteral("/") : url.path();
    return server;
}

// ---------------------------------------------------------------------------------------------
// Proxies

TProxyProcess::TProxyProcess() = default;

TProxyProcess::~TProxyProcess()
{
    Stop();
    ReleasePortBlock(FPortLock);
}

void TProxyProcess::Stop()
{
    const pid_t pid = static_cast<pid_t>(Pid);
    Pid = 0;
    if (pid > 0 && Unregister(pid))
        StopChild(pid);
}

bool TProxyProcess::Running() const
{
    return ProcessAlive(Pid);
}

QString TProxyProcess::ServerOutput() const
{
    return CollectOutput(FOutputFile, FTempDir.get());
}

namespace {

std::unique_ptr<TProxyProcess>
StartProxy(const QString &kind, const QString &what, bool greeting, bool dropsPrivileges,
           const std::function<QStringList(int, const QString &)> &prepare)
{
    auto proxy = std::make_unique<TProxyProcess>();
    proxy->Kind = kind;
    auto &dir = TFixtureAccess::TempDir(*proxy);
    dir = MakeTempDir(kind);
    if (!dir)
        return nullptr;
    const QString output = dir->path() + QStringLiteral("/output.log");
    TFixtureAccess::OutputFile(*proxy) = output;
    TStartPlan plan;
    plan.What = what;
    plan.Greeting = greeting;
    plan.DropsPrivileges = dropsPrivileges;
    const QString folder = dir->path();
    plan.Prepare = [&](int base) { return prepare(base, folder); };
    const TStarted started = StartOnFreePorts(plan, output, dir.get());
    if (!started.Pid)
        return nullptr;
    proxy->Pid = started.Pid;
    proxy->Port = static_cast<quint16>(started.Block.Base);
    TFixtureAccess::PortLock(*proxy) = started.Block.LockFd;
    return proxy;
}

} // namespace

std::unique_ptr<TProxyProcess> StartMicrosocks()
{
    return StartProxy(QStringLiteral("microsocks"), QStringLiteral("StartMicrosocks"), false, false,
                      [](int base, const QString &) {
                          return QStringList{QStringLiteral("/usr/bin/microsocks"),
                                             QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                                             QStringLiteral("-p"), QString::number(base)};
                      });
}

std::unique_ptr<TProxyProcess> StartDante(bool socks4Only)
{
    return StartProxy(QStringLiteral("dante"), QStringLiteral("StartDante"), false, true,
                      [socks4Only](int base, const QString &folder) -> QStringList {
                          const QString config = folder + QStringLiteral("/danted.conf");
                          // A SOCKS 5 client still passes method negotiation when only v4 is
                          // allowed; its CONNECT is then refused by the rules (reply 2, not allowed
                          // by ruleset).
                          const QString text
                              = QStringLiteral("logoutput: %1/danted.log\n"
                                               "internal: 127.0.0.1 port = %2\n"
                                               "external: 127.0.0.1\n"
                                               "socksmethod: none\n"
                                               "clientmethod: none\n"
                                               "user.privileged: root\n"
                                               "user.unprivileged: nobody\n"
                                               "client pass {\n"
                                               "    from: 127.0.0.0/8 to: 0.0.0.0/0\n"
                                               "}\n"
                                               "socks pass {\n"
                                               "    from: 0.0.0.0/0 to: 0.0.0.0/0\n"
                                               "    protocol: tcp\n"
                                               "%3"
                                               "}\n")
                                    .arg(folder)
                                    .arg(base)
                                    .arg(socks4Only
                                             ? QStringLiteral("    proxyprotocol: socks_v4\n")
                                             : QString());
                          if (!WriteText(config, text))
                              return {};
                          return {QStringLiteral("/usr/sbin/danted"), QStringLiteral("-f"), config,
                                  QStringLiteral("-p"), folder + QStringLiteral("/danted.pid")};
                      });
}

std::unique_ptr<TProxyProcess> StartFtpProxy()
{
    return StartProxy(
        QStringLiteral("ftp-proxy"), QStringLiteral("StartFtpProxy"), true, true,
        [](int base, const QString &folder) -> QStringList {
            // ftp-proxy opens (and first removes) its log after dropping to nobody.
            const QString logDir = folder + QStringLiteral("/log");
            QDir().mkpath(logDir);
            passwd entry{};
            passwd *found = nullptr;
            char buffer[4096];
            if (::getpwnam_r("nobody", &entry, buffer, sizeof buffer, &found) == 0 && found)
                ::chown(QFile::encodeName(logDir).constData(), entry.pw_uid, entry.pw_gid);
            const QString config = folder + QStringLiteral("/ftp-proxy.conf");
            const QString text = QStringLiteral("[-Global-]\n"
                                                "ServerType standalone\n"
                                                "Listen 127.0.0.1\n"
                                                "Port %1\n"
                                                "AllowMagicUser yes\n"
                                                "User nobody\n"
                                                "Group nogroup\n"
                                                "PidFile %2/ftp-proxy.pid\n"
                                                "LogDestination %3/ftp-proxy.log\n"
                                                "PassiveMinDataPort %4\n"
                                                "PassiveMaxDataPort %5\n")
                                     .arg(base)
                                     .arg(folder, logDir)
                                     .arg(base + 1)
                                     .arg(base + BlockSize - 1);
            if (!WriteText(config, text))
                return {};
            return {QStringLiteral("/usr/sbin/ftp-proxy"), QStringLiteral("-d"),
                    QStringLiteral("-n"), QStringLiteral("-f"), config};
        });
}
