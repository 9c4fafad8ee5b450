// The server and proxy fixtures: each starts, speaks FTP (or SOCKS) on loopback, lets the test
// user work, and leaves no process behind.
#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

namespace {

constexpr int WaitMs = 5000;

// A raw control connection; replies are returned as their last line.
class TControl
{
public:
    QTcpSocket Socket;

    bool Connect(const QString &host, quint16 port)
    {
        Socket.connectToHost(host, port);
        return Socket.waitForConnected(WaitMs);
    }
    QByteArray ReadExactly(int count)
    {
        while (Socket.bytesAvailable() < count && Socket.waitForReadyRead(WaitMs)) {
        }
        return Socket.read(count);
    }
    QByteArray Reply()
    {
        for (;;) {
            while (!Socket.canReadLine()) {
                if (!Socket.waitForReadyRead(WaitMs))
                    return {};
            }
            const QByteArray line = Socket.readLine().trimmed();
            if (line.size() >= 4 && line[3] == ' ')
                return line;
        }
    }
    QByteArray Command(const QByteArray &command)
    {
        Socket.write(command + "\r\n");
        Socket.waitForBytesWritten(WaitMs);
        return Reply();
    }
    bool Login(const QString &user, const QString &password)
    {
        return Reply().startsWith("220") && Command("USER " + user.toUtf8()).startsWith("331")
               && Command("PASS " + password.toUtf8()).startsWith("230");
    }
};

QByteArray ReadAll(QTcpSocket &socket)
{
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(WaitMs)) {
    }
    return socket.readAll();
}

// Runs one data command in passive or active mode; returns the data received (or sends
// `upload`). The final reply lands in *finalReply.
QByteArray Transfer(TControl &control, bool passive, const QByteArray &command,
                    QByteArray *finalReply, const QByteArray &upload = {},
                    quint16 *dataPort = nullptr)
{
    QTcpSocket passiveSocket;
    QTcpServer listener;
    QTcpSocket *data = nullptr;
    if (passive) {
        const QByteArray reply = control.Command("PASV");
        const auto match
            = QRegularExpression(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"))
                  .match(QString::fromLatin1(reply));
        if (!reply.startsWith("227") || !match.hasMatch())
            return "PASV failed: " + reply;
        const auto port
            = static_cast<quint16>(match.captured(5).toInt() * 256 + match.captured(6).toInt());
        if (dataPort)
            *dataPort = port;
        passiveSocket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!passiveSocket.waitForConnected(WaitMs))
            return "no passive connection";
        data = &passiveSocket;
    } else {
        if (!listener.listen(QHostAddress::LocalHost))
            return "cannot listen";
        const quint16 port = listener.serverPort();
        const QByteArray reply = control.Command("PORT 127,0,0,1," + QByteArray::number(port / 256)
                                                 + "," + QByteArray::number(port % 256));
        if (!reply.startsWith("200"))
            return "PORT failed: " + reply;
    }
    const QByteArray preliminary = control.Command(command);
    if (!preliminary.startsWith("150") && !preliminary.startsWith("125"))
        return "no transfer: " + preliminary;
    if (!passive) {
        if (!listener.waitForNewConnection(WaitMs))
            return "no active connection";
        data = listener.nextPendingConnection();
    }
    QByteArray received;
    if (upload.isEmpty()) {
        received = ReadAll(*data);
    } else {
        data->write(upload);
        data->waitForBytesWritten(WaitMs);
    }
    data->disconnectFromHost();
    if (data->state() != QAbstractSocket::UnconnectedState)
        data->waitForDisconnected(WaitMs);
    *finalReply = control.Reply();
    return received;
}

using TStart = std::function<std::unique_ptr<TFtpTestServer>()>;

struct TServerKind
{
    const char *Name;
    TStart Start;
};

void PrintTo(const TServerKind &kind, std::ostream *os)
{
    *os << kind.Name;
}

class FtpFixtureServer : public ::testing::TestWithParam<TServerKind>
{
};

} // namespace

TEST_P(FtpFixtureServer, GreetsLogsInAndStopsItsWholeTree)
{
    auto server = GetParam().Start();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->Kind, QString::fromLatin1(GetParam().Name));
    EXPECT_EQ(server->Host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(server->RemoteBase, QStringLiteral("/"));
    EXPECT_LT(server->Port, 32768);
    EXPECT_TRUE(QFileInfo(server->Root).isDir());

    TControl control;
    ASSERT_TRUE(control.Connect(server->Host, server->Port));
    ASSERT_TRUE(control.Login(server->User, server->Password))
        << server->ServerOutput().toStdString();
    EXPECT_TRUE(control.Command("PWD").startsWith("257 \"/\""));
    EXPECT_TRUE(control.Command("SYST").startsWith("215"));

    const QStringList log = server->ProtocolLog();
    EXPECT_TRUE(log.contains(QStringLiteral("USER ") + server->User))
        << log.join('|').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("PASS <password>"))) << log.join('|').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("SYST"))) << log.join('|').toStdString();

    // vsftpd serves the logged-in session from child processes that call setsid().
    const QList<qint64> tree = ProcessTree(server->Pid);
    ASSERT_FALSE(tree.isEmpty());
    if (server->Kind == QLatin1String("vsftpd")) {
        EXPECT_GT(tree.size(), 1);
    }
    server->Stop();
    EXPECT_EQ(server->Pid, 0);
    EXPECT_FALSE(server->Running());
    for (const qint64 pid : tree)
        EXPECT_FALSE(ProcessAlive(pid)) << "process " << pid << " survived Stop()";
    server->Stop(); // a second stop is harmless
}

TEST_P(FtpFixtureServer, TransfersInPassiveAndActiveMode)
{
    auto server = GetParam().Start();
    ASSERT_TRUE(server);
    WriteWholeFile(server->LocalPath(QStringLiteral("/listed.txt")), "abc");
    TControl control;
    ASSERT_TRUE(control.Connect(server->Host, server->Port));
    ASSERT_TRUE(control.Login(server->User, server->Password));
    ASSERT_TRUE(control.Command("TYPE I").startsWith("200"));

    QByteArray done;
    quint16 dataPort = 0;
    QByteArray listing = Transfer(control, true, "LIST", &done, {}, &dataPort);
    EXPECT_TRUE(listing.contains("listed.txt")) << listing.toStdString();
    EXPECT_TRUE(done.startsWith("226")) << done.toStdString();
    EXPECT_GE(dataPort, server->PasvMinPort);
    EXPECT_LE(dataPort, server->PasvMaxPort);

    listing = Transfer(control, false, "LIST", &done);
    EXPECT_TRUE(listing.contains("listed.txt")) << listing.toStdString();
    EXPECT_TRUE(done.startsWith("226")) << done.toStdString();

    EXPECT_EQ(Transfer(control, false, "RETR listed.txt", &done), QByteArray("abc"));
    EXPECT_TRUE(done.startsWith("226")) << done.toStdString();
}

TEST_P(FtpFixtureServer, UserMayChangeEverythingIncludingWhatTheTestWroteLater)
{
    auto server = GetParam().Start();
    ASSERT_TRUE(server);
    // Written by the test (as root) after the server started.
    WriteWholeFile(server->LocalPath(QStringLiteral("/old/page.html")), "old");
    WriteWholeFile(server->LocalPath(QStringLiteral("/index.html")), "index");

    TControl control;
    ASSERT_TRUE(control.Connect(server->Host, server->Port));
    ASSERT_TRUE(control.Login(server->User, server->Password));
    ASSERT_TRUE(control.Command("TYPE I").startsWith("200"));

    QByteArray done;
    Transfer(control, true, "STOR index.html", &done, "new index");
    EXPECT_TRUE(done.startsWith("226")) << done.toStdString();
    EXPECT_EQ(ReadWholeFile(server->LocalPath(QStringLiteral("index.html"))), "new index");

    const auto executable = [&](const char *name) {
        const QFile::Permissions all = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        return (QFileInfo(server->LocalPath(QLatin1String(name))).permissions() & all) == all;
    };
    Transfer(control, true, "STOR fresh.cgi", &done, "#!/bin/sh");
    EXPECT_TRUE(done.startsWith("226")) << done.toStdString();
    EXPECT_TRUE(control.Command("SITE CHMOD 755 fresh.cgi").startsWith("200"));
    EXPECT_TRUE(executable("/fresh.cgi"));
    EXPECT_FALSE(executable("/index.html"));
    server->ShareRoot();
    EXPECT_TRUE(control.Command("SITE CHMOD 755 index.html").startsWith("200"));
    EXPECT_TRUE(executable("/index.html"));

    EXPECT_TRUE(control.Command("MKD new").startsWith("257"));
    EXPECT_TRUE(QFileInfo(server->LocalPath(QStringLiteral("/new"))).isDir());
    EXPECT_TRUE(control.Command("RNFR old/page.html").startsWith("350"));
    EXPECT_TRUE(control.Command("RNTO new/page.html").startsWith("250"));
    EXPECT_TRUE(control.Command("RMD old").startsWith("250"));
    EXPECT_TRUE(control.Command("DELE new/page.html").startsWith("250"));
    EXPECT_FALSE(QFileInfo::exists(server->LocalPath(QStringLiteral("/old"))));
    EXPECT_FALSE(QFileInfo::exists(server->LocalPath(QStringLiteral("/new/page.html"))));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpFixtureServer,
    ::testing::Values(TServerKind{"pyftpdlib", [] { return StartPyftpdlib(); }},
                      TServerKind{"vsftpd", [] { return StartVsftpd(); }}),
    [](const ::testing::TestParamInfo<TServerKind> &info) { return std::string(info.param.Name); });

TEST(FtpFixtures, ParallelServersGetTheirOwnPortsAndFolders)
{
    auto a = StartPyftpdlib();
    auto b = StartPyftpdlib();
    auto c = StartVsftpd();
    ASSERT_TRUE(a && b && c);
    const TFtpTestServer *servers[] = {a.get(), b.get(), c.get()};
    for (const auto *x : servers) {
        EXPECT_LT(x->Port, x->PasvMinPort);
        EXPECT_LE(x->PasvMinPort, x->PasvMaxPort);
        EXPECT_LT(x->PasvMaxPort, 32768);
        for (const auto *y : servers) {
            if (x == y)
                continue;
            EXPECT_NE(x->Root, y->Root);
            // Control ports and passive ranges never overlap.
            EXPECT_TRUE(x->PasvMaxPort < y->Port || y->PasvMaxPort < x->Port);
        }
    }
}

TEST(FtpFixtures, GivenRootIsServedAndKeptWhileItsOwnFoldersGo)
{
    QTemporaryDir site;
    ASSERT_TRUE(site.isValid());
    WriteWholeFile(site.path() + QStringLiteral("/a.txt"), "a");
    qint64 pid = 0;
    QString madeRoot;
    {
        auto given = StartVsftpd(site.path());
        ASSERT_TRUE(given);
        EXPECT_EQ(given->LocalPath(QStringLiteral("/a.txt")),
                  site.path() + QStringLiteral("/a.txt"));
        EXPECT_EQ(given->LocalPath(QStringLiteral("/")), site.path());
        TControl control;
        ASSERT_TRUE(control.Connect(given->Host, given->Port));
        ASSERT_TRUE(control.Login(given->User, given->Password));
        EXPECT_TRUE(control.Command("SIZE a.txt").startsWith("213 1"));

        auto made = StartPyftpdlib();
        ASSERT_TRUE(made);
        pid = made->Pid;
        madeRoot = made->Root;
    }
    EXPECT_FALSE(ProcessAlive(pid));
    EXPECT_FALSE(QFileInfo::exists(madeRoot));
    EXPECT_TRUE(QFileInfo::exists(site.path() + QStringLiteral("/a.txt")));
}

TEST(FtpFixtures, ListFullPathsNamesEntriesByServerPath)
{
    TPyftpdlibOptions options;
    options.ListFullPaths = true;
    auto server = StartPyftpdlib({}, options);
    ASSERT_TRUE(server);
    WriteWholeFile(server->LocalPath(QStringLiteral("/sub/deep.txt")), "x");
    TControl control;
    ASSERT_TRUE(control.Connect(server->Host, server->Port));
    ASSERT_TRUE(control.Login(server->User, server->Password));
    QByteArray done;
    EXPECT_TRUE(Transfer(control, true, "MLSD /sub", &done).contains("; /sub/deep.txt\r\n"));
    EXPECT_TRUE(Transfer(control, true, "LIST /sub", &done).contains(" /sub/deep.txt\r\n"));
}

TEST(FtpFixtures, ServerFromUrlReadsTheEnvironment)
{
    const QByteArray saved = qgetenv("ZANDREL_TEST_FTP_URL");
    qunsetenv("ZANDREL_TEST_FTP_URL");
    EXPECT_EQ(ServerFromUrl(), nullptr);

    qputenv("ZANDREL_TEST_FTP_URL", "ftp://web%40site:p%3Ass@ftp.example.org:2121/htdocs/test");
    auto server = ServerFromUrl();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->Kind, QStringLiteral("url"));
    EXPECT_EQ(server->Host, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(server->Port, 2121);
    EXPECT_EQ(server->User, QStringLiteral("web@site"));
    EXPECT_EQ(server->Password, QStringLiteral("p:ss"));
    EXPECT_EQ(server->RemoteBase, QStringLiteral("/htdocs/test"));
    EXPECT_TRUE(server->Root.isEmpty());
    EXPECT_TRUE(server->LocalPath(QStringLiteral("/a")).isEmpty());

    qputenv("ZANDREL_TEST_FTP_URL", "ftp://u:p@host");
    server = ServerFromUrl();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->Port, 21);
    EXPECT_EQ(server->RemoteBase, QStringLiteral("/"));

    if (saved.isNull())
        qunsetenv("ZANDREL_TEST_FTP_URL");
    else
        qputenv("ZANDREL_TEST_FTP_URL", saved);
}

namespace {

QByteArray PortBytes(quint16 port)
{
    return QByteArray(1, char(port >> 8)) + QByteArray(1, char(port & 0xff));
}

// SOCKS 5 CONNECT to 127.0.0.1:port; returns the reply code (0 = granted, -1 = refused
// before the request or no answer).
int Socks5Connect(TControl &control, quint16 port)
{
    control.Socket.write(QByteArray("\x05\x01\x00", 3));
    if (control.ReadExactly(2) != QByteArray("\x05\x00", 2))
        return -1;
    control.Socket.write(QByteArray("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + PortBytes(port));
    const QByteArray reply = control.ReadExactly(10);
    return reply.size() == 10 ? static_cast<unsigned char>(reply[1]) : -1;
}

bool Socks4Connect(TControl &control, quint16 port)
{
    control.Socket.write(QByteArray("\x04\x01", 2) + PortBytes(port)
                         + QByteArray("\x7f\x00\x00\x01\x00", 5));
    const QByteArray reply = control.ReadExactly(8);
    return reply.size() == 8 && reply[1] == 0x5a;
}

} // namespace

TEST(FtpFixturesProxies, MicrosocksRelaysSocks5ToTheServer)
{
    auto server = StartPyftpdlib();
    auto proxy = StartMicrosocks();
    ASSERT_TRUE(server && proxy);
    EXPECT_EQ(proxy->Kind, QStringLiteral("microsocks"));
    TControl control;
    ASSERT_TRUE(control.Connect(proxy->Host, proxy->Port));
    ASSERT_EQ(Socks5Connect(control, server->Port), 0);
    EXPECT_TRUE(control.Login(server->User, server->Password));
}

TEST(FtpFixturesProxies, DanteRelaysSocks4And5AndCanRefuse5)
{
    auto server = StartPyftpdlib();
    auto both = StartDante();
    auto v4only = StartDante(true);
    ASSERT_TRUE(server && both && v4only);

    TControl v5;
    ASSERT_TRUE(v5.Connect(both->Host, both->Port));
    ASSERT_EQ(Socks5Connect(v5, server->Port), 0) << both->ServerOutput().toStdString();
    EXPECT_TRUE(v5.Login(server->User, server->Password));

    TControl v4;
    ASSERT_TRUE(v4.Connect(both->Host, both->Port));
    ASSERT_TRUE(Socks4Connect(v4, server->Port));
    EXPECT_TRUE(v4.Reply().startsWith("220"));

    TControl refused;
    ASSERT_TRUE(refused.Connect(v4only->Host, v4only->Port));
    EXPECT_EQ(Socks5Connect(refused, server->Port), 2); // not allowed by ruleset
    TControl allowed;
    ASSERT_TRUE(allowed.Connect(v4only->Host, v4only->Port));
    ASSERT_TRUE(Socks4Connect(allowed, server->Port)) << v4only->ServerOutput().toStdString();
    EXPECT_TRUE(allowed.Login(server->User, server->Password));

    // danted runs a family of child processes; none may outlive Stop().
    const QList<qint64> tree = ProcessTree(both->Pid);
    EXPECT_GT(tree.size(), 1);
    both->Stop();
    for (const qint64 pid : tree)
        EXPECT_FALSE(ProcessAlive(pid)) << "process " << pid << " survived Stop()";
}

TEST(FtpFixturesProxies, FtpProxyLogsInWithUserAtHostAndPort)
{
    auto server = StartPyftpdlib();
    auto proxy = StartFtpProxy();
    ASSERT_TRUE(server && proxy);
    TControl control;
    ASSERT_TRUE(control.Connect(proxy->Host, proxy->Port));
    ASSERT_TRUE(control.Reply().startsWith("220"));
    const QByteArray user
        = server->User.toUtf8() + "@127.0.0.1:" + QByteArray::number(server->Port);
    const QByteArray userReply = control.Command("USER " + user);
    ASSERT_TRUE(userReply.startsWith("331")) << userReply.toStdString();
    const QByteArray passReply = control.Command("PASS " + server->Password.toUtf8());
    EXPECT_TRUE(passReply.startsWith("230"))
        << passReply.toStdString() << proxy->ServerOutput().toStdString();
    EXPECT_TRUE(server->ProtocolLog().contains(QStringLiteral("USER ") + server->User));
    WriteWholeFile(server->LocalPath(QStringLiteral("/via-proxy.txt")), "p");
    for (const bool passive : {true, false}) {
        QByteArray done;
        EXPECT_TRUE(Transfer(control, passive, "LIST", &done).contains("via-proxy.txt"))
            << "passive " << passive;
        EXPECT_TRUE(done.startsWith("226")) << done.toStdString();
    }

    const qint64 pid = proxy->Pid;
    const QList<qint64> tree = ProcessTree(pid);
    proxy.reset();
    for (const qint64 member : tree)
        EXPECT_FALSE(ProcessAlive(member));
}
