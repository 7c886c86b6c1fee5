#include "ComPortServer.h"
#include "FormTest.h"
#include "PtyPair.h"
#include "Ser2net.h"
#include "TestKeys.h"
#include "network/Loader.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// The network module made ready while a port's name is typed into the port box. A module once
// loaded stays loaded, so ctest runs each function (each row of the open's table) in a process
// of its own; the function for a module that cannot be used runs in a copy of this program that
// finds such a module beside it, MODULE_IN_PLACE saying which ("garbage" or "other").
class ModuleWarmupTest : public formtest::FormTest
{
    Q_OBJECT

    QString panel1() const { return child<QLabel>(QStringLiteral("Panel1"))->text(); }
    QString button2() const { return child<QPushButton>(QStringLiteral("Button2"))->text(); }
    QLineEdit *portEdit() const
    {
        return child<QComboBox>(QStringLiteral("ComboBox1"))->lineEdit();
    }
    void typePort(const QString &name)
    {
        portEdit()->selectAll();
        QTest::keyClick(portEdit(), Qt::Key_Backspace);
        QTest::keyClicks(portEdit(), name);
    }
    // The whole name in one edit, as a paste puts it: Открыть can follow before the module is in.
    void pastePort(const QString &name)
    {
        portEdit()->selectAll();
        portEdit()->insert(name);
    }

    QTemporaryDir m_config;

private Q_SLOTS:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8()); }

    void aLocalNameLoadsNothing()
    {
        PtyPair pty;
        typePort(pty.devicePath());
        click(QStringLiteral("Button2"));
        QCOMPARE(panel1(), QStringLiteral("ОТКРЫТ"));
        click(QStringLiteral("Button2"));
        QTest::qWait(200);
        QCOMPARE(errors(), QStringList());
        QVERIFY(!network::moduleLoaded());
    }

    // Nothing is opened or connected: the name alone loads the module.
    void aRemoteNameTypedLoadsTheModule()
    {
        if (network::moduleLoaded())
            QSKIP("the module is loaded already: ctest runs this function alone");
        typePort(QStringLiteral("rfc2217://127.0.0.1:1"));
        QTRY_VERIFY(network::moduleLoaded());
        QCOMPARE(panel1(), QStringLiteral("ЗАКРЫТ"));
        QCOMPARE(button2(), QStringLiteral("Открыть"));
        QCOMPARE(errors(), QStringList());
    }

    // Открыть at once after a name pasted, while the module (and the TLS layer) are still coming
    // up in the background: the open waits for them and opens, and the frame goes out.
    void anOpenRightAfterTypingOpens_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("rfc2217") << "rfc2217";
        QTest::newRow("socket+tls") << "socket+tls";
    }
    void anOpenRightAfterTypingOpens()
    {
        QFETCH(QString, kind);
        if (network::moduleLoaded())
            QSKIP("the module is loaded already: ctest runs each row alone");
        ComPortServer comPortServer;
        PtyPair pty;
        QTemporaryDir keys;
        Ser2net ser2net;
        QString name = comPortServer.portName();
        if (kind == QStringLiteral("socket+tls")) {
            if (Ser2net::program().isEmpty() || testkeys::program().isEmpty())
                QSKIP("ser2net or openssl is not installed");
            const testkeys::Pair server =
                testkeys::selfSigned(keys.path(), QStringLiteral("server"), QStringLiteral("rig"));
            Ser2net::Tls tls;
            tls.key = server.key;
            tls.cert = server.cert;
            QVERIFY2(ser2net.start(QStringLiteral("socket"), pty.devicePath(), tls),
                     qPrintable(ser2net.errorText()));
            QVERIFY(QDir().mkpath(m_config.filePath(QStringLiteral("kestrano"))));
            QFile known(m_config.filePath(QStringLiteral("kestrano/known-servers")));
            QVERIFY(known.open(QIODevice::WriteOnly));
            known.write(QStringLiteral("127.0.0.1:%1 %2\n")
                            .arg(ser2net.port())
                            .arg(testkeys::fingerprint(server.cert))
                            .toUtf8());
            known.close();
            name = ser2net.portName();
        }
        pastePort(name);
        click(QStringLiteral("Button2"));
        QCOMPARE(errors(), QStringList());
        QTRY_COMPARE(panel1(), QStringLiteral("ОТКРЫТ"));
        QVERIFY(network::moduleLoaded());
        click(QStringLiteral("Button3"));
        if (kind == QStringLiteral("rfc2217"))
            QTRY_COMPARE(comPortServer.data().size(), 11);
        else
            QCOMPARE(pty.read(11).size(), 11);
        QCOMPARE(errors(), QStringList());
    }

    // Typing says nothing of a module that cannot be used; the open fails with its message, the
    // first as the warm-up's load is still under way or after it has failed, and each next one
    // tries the module anew.
    void aModuleThatCannotBeUsedFailsTheOpen_data()
    {
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("open while the module loads") << true;
        QTest::newRow("open after the load failed") << false;
        QTest::newRow("open again") << false;
    }
    void aModuleThatCannotBeUsedFailsTheOpen()
    {
        QFETCH(bool, atOnce);
        const QString inPlace = qEnvironmentVariable("MODULE_IN_PLACE");
        if (inPlace.isEmpty())
            QSKIP("runs in a copy of this program beside a module that cannot be used");
        const QString name = QStringLiteral("socket://127.0.0.1:1");
        if (atOnce)
            pastePort(name);
        else
            typePort(name);
        if (!atOnce) {
            QTest::qWait(300);
            QCOMPARE(errors(), QStringList());
        }
        click(QStringLiteral("Button2"));
        QCOMPARE(errors().size(), 1);
        if (inPlace == QStringLiteral("other")) {
            QCOMPARE(errors().first(),
                     QStringLiteral("Порт %1: сетевые порты недоступны, их модуль другой версии "
                                    "(модуль %2, программа %3)")
                         .arg(name, QStringLiteral(KESTRANO_NETWORK_OTHER_VERSION),
                              QStringLiteral(KESTRANO_VERSION)));
        } else {
            const QString module = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                   QStringLiteral("/" KESTRANO_MODULE_FROM_BIN));
            const QString prefix =
                QStringLiteral("Порт %1: сетевые порты недоступны, их модуль не загружен (")
                    .arg(name);
            QVERIFY2(errors().first().startsWith(prefix), qPrintable(errors().first()));
            QVERIFY2(errors().first().contains(module), qPrintable(errors().first()));
        }
        QCOMPARE(panel1(), QStringLiteral("ЗАКРЫТ"));
        QCOMPARE(button2(), QStringLiteral("Открыть"));
        QVERIFY(!network::moduleLoaded());
    }
};

QTEST_MAIN(ModuleWarmupTest)
#include "module_warmup_test.moc"
