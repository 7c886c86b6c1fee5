/*
 * Drives the real window against a ser2net server speaking TLS on a pty, and checks what the user
 * sees, what is stored and what reaches the device. One self-signed server certificate is made for
 * the whole run, and its fingerprint is what the trust question and the known-servers file must
 * show. Each test starts its own pty and server, types the port name and presses the buttons. The
 * configuration folder is emptied after each test, so that a server accepted in one is unknown in
 * the next.
 */
#include "FormTest.h"
#include "PtyPair.h"
#include "Ser2net.h"
#include "TestKeys.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The window on a port over TLS: ser2net's TLS accepter on a pty, the user's configuration in a
// folder of the test's own (XDG_CONFIG_HOME).
class TlsWindowTest : public formtest::FormTest
{
    Q_OBJECT

    QString panel1() const { return child<QLabel>(QStringLiteral("Panel1"))->text(); }
    QString button2() const { return child<QPushButton>(QStringLiteral("Button2"))->text(); }
    // Enters the name as key presses after clearing the field, so the combo box sees the same
    // events as from a user.
    void typePort(const QString &name)
    {
        QLineEdit *edit = child<QComboBox>(QStringLiteral("ComboBox1"))->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, name);
    }
    // Gives null while no question is open. The tests use that as the sign that the box has gone,
    // so they look it up afresh each time.
    QMessageBox *trustBox() const
    {
        return m_form->findChild<QMessageBox *>(QStringLiteral("TrustServerBox"));
    }
    QString known() const { return m_config.filePath(QStringLiteral("kestrano/known-servers")); }
    Ser2net::Tls serving(bool clientAuth = false) const
    {
        return Ser2net::servingWith(m_server, clientAuth, m_keys.filePath(QStringLiteral("auth")));
    }

    QTemporaryDir m_config;
    QTemporaryDir m_keys;
    testkeys::Pair m_server;
    QString m_fingerprint;

private Q_SLOTS:
    // A skip here skips every test of the class. The environment variable is set before the first
    // test function runs, which keeps the user's own configuration out of it.
    void initTestCase()
    {
        if (Ser2net::program().isEmpty() || testkeys::program().isEmpty())
            QSKIP("ser2net or openssl is not installed");
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        m_server = testkeys::selfSigned(m_keys.path(), QStringLiteral("server"),
                                        QStringLiteral("rig-ser2net"));
        m_fingerprint = testkeys::fingerprint(m_server.cert);
        QVERIFY(!m_fingerprint.isEmpty());
    }
    // Drops the known-servers file and the client's certificate before the base class does its own
    // cleaning up.
    void cleanup()
    {
        QDir(m_config.filePath(QStringLiteral("kestrano"))).removeRecursively();
        FormTest::cleanup();
    }

    // The first connection asks, without blocking the window; "Нет" sends and records nothing,
    // "Да" records the server's line and opens the port; the next open asks no more.
    void firstUseAskedRefusedThenAccepted()
    {
        PtyPair pty;
        Ser2net server;
        QVERIFY2(server.start(QStringLiteral("rfc2217"), pty.devicePath(), serving()),
                 qPrintable(server.errorText()));
        typePort(server.portName());
        click(QStringLiteral("Button2"));
        // The box comes up while the event loop runs, so it is waited for; the port must still
        // read as closed behind it.
        QTRY_VERIFY(trustBox());
        QVERIFY(trustBox()->text().contains(m_fingerprint));
        QVERIFY(trustBox()->text().contains(QStringLiteral("127.0.0.1:%1").arg(server.port())));
        QVERIFY(trustBox()->text().contains(known()));
        QCOMPARE(panel1(), QStringLiteral("ЗАКРЫТ"));
        QCOMPARE(button2(), QStringLiteral("Открыть"));
        QTest::mouseClick(trustBox()->button(QMessageBox::No), Qt::LeftButton);
        QTRY_VERIFY(!trustBox());
        // Leaves time for a late opening or error to show itself, since the checks below are that
        // nothing happened.
        QTest::qWait(200);
        QCOMPARE(panel1(), QStringLiteral("ЗАКРЫТ"));
        QVERIFY(!QFile::exists(known()));
        QCOMPARE(pty.readAvailable(), QByteArray());
        QCOMPARE(errors(), QStringList());

        click(QStringLiteral("Button2"));
        QTRY_VERIFY(trustBox());
        QTest::mouseClick(trustBox()->button(QMessageBox::Yes), Qt::LeftButton);
        QTRY_COMPARE(panel1(), QStringLiteral("ОТКРЫТ"));
        QCOMPARE(errors(), QStringList());
        QFile file(known());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole file is compared, so a second line or a trace of the refused attempt would
        // fail.
        QCOMPARE(
            file.readAll(),
            QStringLiteral("127.0.0.1:%1 %2\n").arg(server.port()).arg(m_fingerprint).toUtf8());
        click(QStringLiteral("Button3"));
        QCOMPARE(pty.read(11).size(), 11);

        click(QStringLiteral("Button2")); // closed
        // Lets the closing finish before the same port is opened again.
        QTest::qWait(200);
        click(QStringLiteral("Button2"));
        QTRY_COMPARE(panel1(), QStringLiteral("ОТКРЫТ"));
        QVERIFY(!trustBox());
        QCOMPARE(errors(), QStringList());
    }

    // client.crt and client.key beside known-servers are the user's certificate; a key others
    // can read is refused before anything is sent.
    void clientCertificateFromTheUsersFolder()
    {
        const QString folder = m_config.filePath(QStringLiteral("kestrano"));
        QVERIFY(QDir().mkpath(folder));
        const testkeys::Pair alice =
            testkeys::selfSigned(folder, QStringLiteral("client"), QStringLiteral("alice"));
        QVERIFY(testkeys::allow(serving().authDir, QStringLiteral("alice"), alice.cert));
        // The file is opened now but filled only after the server has started, because its line
        // needs the server's port number. With the line in place no trust question comes up, and
        // closing the file gets it to disk before the window reads it.
        QFile knownFile(known());
        QVERIFY(knownFile.open(QIODevice::WriteOnly));
        PtyPair pty;
        Ser2net server;
        QVERIFY2(server.start(QStringLiteral("socket"), pty.devicePath(), serving(true)),
                 qPrintable(server.errorText()));
        knownFile.write(
            QStringLiteral("127.0.0.1:%1 %2\n").arg(server.port()).arg(m_fingerprint).toUtf8());
        knownFile.close();

        ::chmod(QFile::encodeName(alice.key).constData(), 0644);
        typePort(server.portName());
        click(QStringLiteral("Button2"));
        // Checked without waiting: the refusal must be there as soon as the click returns. The
        // message has to name the key file.
        QCOMPARE(errors().size(), 1);
        QVERIFY2(errors().front().contains(alice.key), qPrintable(errors().front()));
        QCOMPARE(panel1(), QStringLiteral("ЗАКРЫТ"));
        QCOMPARE(button2(), QStringLiteral("Открыть"));
        clearErrors();

        ::chmod(QFile::encodeName(alice.key).constData(), 0600);
        // Only the key's mode has changed since the refusal, so this opening shows that the mode
        // was the reason and that the window can try again.
        click(QStringLiteral("Button2"));
        QTRY_COMPARE(panel1(), QStringLiteral("ОТКРЫТ"));
        QCOMPARE(errors(), QStringList());
        click(QStringLiteral("Button3"));
        QCOMPARE(pty.read(11).size(), 11);
    }
};

QTEST_MAIN(TlsWindowTest)
#include "tls_window_test.moc"
