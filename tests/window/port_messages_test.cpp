/*
 * Checks the text portMessage gives for each failure against wording written out in tables and,
 * where the C library's Russian catalogue is installed, against the catalogue itself.
 * CLibraryTexts reads that catalogue once and looks a translation up by the English error text, so
 * an error code leads to English and English to Russian. The catalogue is optional: without it the
 * tables alone decide and the sweep over error codes is skipped. Further tests cover the failures
 * that carry more than an error code, and check that no two kinds share a text.
 */
#include "Main/PortMessages.h"

#include <QFile>
#include <QHash>
#include <QMetaEnum>
#include <QSet>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

using serial::LinkFailure;

// Lets a LinkFailure travel in a QVariant, which the test data column and QFETCH need; the macro
// has to stand outside every namespace.
Q_DECLARE_METATYPE(LinkFailure)

namespace {

// The C library's own words for an error: its English text, and its Russian translation read from
// the C library's message catalogue (a GNU .mo file: a table of original and of translated
// strings, each entry a length and an offset), which the window's words must match.
class CLibraryTexts
{
public:
    // Each early return leaves the table empty, and loaded() then tells the tests that there is
    // nothing to compare with.
    CLibraryTexts()
    {
        QFile file(QStringLiteral("/usr/share/locale/ru/LC_MESSAGES/libc.mo"));
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray mo = file.readAll();
        // Reads one little-endian 32-bit number. Past the end of the data it gives 0, so a cut-off
        // file causes no read outside the buffer.
        auto word = [&](qsizetype at) {
            return at + 4 <= mo.size() ? qFromLittleEndian<quint32>(mo.constData() + at) : 0u;
        };
        // Entry i takes eight bytes, the length first and then the offset: entry 2 of a table at
        // 28 has its length at 44 and its offset at 48. An entry that points beyond the file gives
        // an empty array.
        auto string = [&](quint32 table, quint32 i) {
            const quint32 length = word(table + 8 * i);
            const quint32 offset = word(table + 8 * i + 4);
            return offset + qsizetype(length) <= mo.size() ? mo.mid(offset, length) : QByteArray();
        };
        // The magic number that opens a .mo file, as it reads in little-endian order. A file of
        // the other byte order, or an empty one, stops here.
        if (word(0) != 0x950412de)
            return;
        // The header holds the number of strings at byte 8, the place of the originals' table at
        // 12 and of the translations' table at 16. The same index in both tables makes a pair.
        const quint32 count = word(8);
        for (quint32 i = 0; i < count; ++i)
            m_russian.insert(string(word(12), i), string(word(16), i));
    }
    bool loaded() const { return !m_russian.isEmpty(); }
    // The text comes from a "C" locale made for the call, so it stays English whatever locale the
    // test runs in. It is copied into a QString before that locale is freed.
    static QString english(int code)
    {
        const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        const QString text = QString::fromUtf8(::strerror_l(code, c));
        ::freelocale(c);
        return text;
    }
    // The catalogue is keyed by the English text, not by the code, so the lookup goes through
    // english(). A text without a translation gives an empty string.
    QString russian(int code) const
    {
        return QString::fromUtf8(m_russian.value(english(code).toUtf8()));
    }

private:
    QHash<QByteArray, QByteArray> m_russian;
};

} // namespace

// The window's words for the port's failures, as the error box shows them.
class PortMessagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void systemTextsAreTheCLibrarysRussian_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Worded as the C library's Russian translation words them, Qt's own translation of a few
        // of them notwithstanding; no full stop, which the error box adds to every message.
        const std::pair<int, const char *> rows[] = {
            {ENOENT, "Нет такого файла или каталога"},
            {EACCES, "Отказано в доступе"},
            {EBUSY, "Устройство или ресурс занято"},
            {EISDIR, "Это каталог"},
            {ENOTTY, "Неприменимый к данному устройству ioctl"},
            {ENXIO, "Нет такого устройства или адреса"},
            {ENODEV, "Нет такого устройства"},
            {EIO, "Ошибка ввода/вывода"},
            {EINVAL, "Недопустимый аргумент"},
            {ENAMETOOLONG, "Слишком длинное имя файла"},
            {ELOOP, "Слишком много уровней символьных ссылок"},
            {EPERM, "Операция не позволена"},
            {EAGAIN, "Ресурс временно недоступен"},
            {ETIMEDOUT, "Время ожидания соединения истекло"},
            {ENOSPC, "На устройстве не осталось свободного места"},
        };
        // The English text names the row, so a failure in the output can be read without looking
        // up the code's number.
        for (const auto &[code, text] : rows)
            QTest::newRow(qPrintable(CLibraryTexts::english(code)))
                << code << QString::fromUtf8(text);
        // No port brings this one: the system's own text.
        QTest::newRow("another") << int(EXDEV) << QStringLiteral("Invalid cross-device link");
    }
    void systemTextsAreTheCLibrarysRussian()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        // Static, because this function runs once for each row and the catalogue needs to be
        // parsed only once.
        static const CLibraryTexts library;
        const QString shown = portMessage(serial::EComError::system(code).failure());
        if (code == EXDEV) {
            // In the C library's words, in whichever of its languages the test runs.
            QVERIFY2(shown == text || (library.loaded() && shown == library.russian(code)),
                     qPrintable(shown));
            return;
        }
        QCOMPARE(shown, text);
        // Checks the table above too: a row that agrees with the window but not with the installed
        // catalogue fails here.
        if (library.loaded())
            QCOMPARE(text, library.russian(code));
    }

    // Every error the window words in Russian is worded as the C library's own catalogue words
    // it; every other one is the C library's own text.
    void everyRussianSystemTextIsTheCLibrarys()
    {
        const CLibraryTexts library;
        if (!library.loaded())
            QSKIP("the C library's Russian messages (libc-l10n) are not installed");
        int russian = 0;
        // Goes through codes 1 to 133. A code whose shown text equals the English one is taken as
        // not worded in Russian and passed over.
        for (int code = 1; code < 134; ++code) {
            const QString text = portMessage(serial::EComError::system(code).failure());
            const QString english = CLibraryTexts::english(code);
            if (text == english)
                continue;
            ++russian;
            QVERIFY2(
                text == library.russian(code),
                qPrintable(
                    QStringLiteral("%1: %2, not %3").arg(english, text, library.russian(code))));
        }
        // Keeps the loop from passing with nothing compared: if the window showed English for
        // everything, no code would reach the check above. The table of the previous test has 15
        // Russian rows, hence the bound.
        QVERIFY(russian >= 15);
    }

    void eachFailureInItsWords_data()
    {
        QTest::addColumn<LinkFailure>("failure");
        QTest::addColumn<QString>("text");
        // Starts each row from a default LinkFailure with a kind and a port name; the rows below
        // set only the fields their message shows.
        auto failure = [](LinkFailure::Kind kind) {
            LinkFailure f;
            f.kind = kind;
            f.port = QStringLiteral("ttyUSB0");
            return f;
        };
        using Kind = LinkFailure::Kind;
        QTest::newRow("time-out") << failure(Kind::Timeout) << QStringLiteral("Timeout");
        QTest::newRow("closed port")
            << failure(Kind::ClosedPort)
            << QStringLiteral("Can't perform this operation on a closed port");
        // For this kind the expected message is the detail alone, without the port name the
        // failure also carries.
        LinkFailure driver = failure(Kind::Driver);
        driver.detail = QStringLiteral("Unknown error");
        QTest::newRow("the driver's own text") << driver << QStringLiteral("Unknown error");
        LinkFailure malformed = failure(Kind::MalformedName);
        malformed.port = QStringLiteral("socket://rig-pi");
        QTest::newRow("malformed name")
            << malformed
            << QStringLiteral("Порт socket://rig-pi: имя сетевого порта пишется как "
                              "rfc2217://узел:порт или socket://узел:порт (через TLS: "
                              "rfc2217+tls://, socket+tls://)");
        // The two counts must differ to show which goes where: 7 bytes still held, out of 11
        // written.
        LinkFailure held = failure(Kind::LineHeld);
        held.heldBytes = 7;
        held.writtenBytes = 11;
        QTest::newRow("line held") << held
                                   << QStringLiteral("Линия задерживает передачу: 7 из 11 байт ещё "
                                                     "не переданы, они будут отправлены, когда "
                                                     "линия освободится");
        // The setting field keeps its default here, and the expected message names the speed; the
        // next row sets it to show another one.
        LinkFailure speed = failure(Kind::SettingNotTaken);
        speed.asked.baudRate = 115200;
        QTest::newRow("speed not taken")
            << speed
            << QStringLiteral("Порт ttyUSB0: устройство не приняло настройку (скорость 115200 "
                              "бит/с)");
        LinkFailure flow = failure(Kind::SettingNotTaken);
        flow.setting = LinkFailure::Setting::FlowControl;
        flow.asked.flowControl = QSerialPort::HardwareControl;
        QTest::newRow("flow control not taken")
            << flow
            << QStringLiteral("Порт ttyUSB0: устройство не приняло настройку (управление "
                              "потоком: Аппаратное (RTS/CTS))");
        // Module and program versions differ, so swapping them in the message would fail the row.
        LinkFailure version = failure(Kind::NetworkModuleVersion);
        version.port = QStringLiteral("rfc2217://rig-pi:2217");
        version.moduleVersion = QStringLiteral("0.2");
        version.programVersion = QStringLiteral("0.1");
        QTest::newRow("network module of another version")
            << version
            << QStringLiteral("Порт rfc2217://rig-pi:2217: сетевые порты недоступны, их модуль "
                              "другой версии (модуль 0.2, программа 0.1)");
        LinkFailure gone = failure(Kind::DeviceGone);
        QTest::newRow("device gone") << gone
                                     << QStringLiteral("Связь с портом ttyUSB0 потеряна "
                                                       "(устройство отключено или выключено), "
                                                       "порт закрыт");
    }
    void eachFailureInItsWords()
    {
        QFETCH(LinkFailure, failure);
        QFETCH(QString, text);
        QCOMPARE(portMessage(failure), text);
    }

    // Two kinds worded alike would read as one failure.
    void noTwoKindsReadAlike()
    {
        // The kinds come from the enum's meta-object, so a kind added to the enum is tested
        // without a change here.
        const QMetaEnum kinds = QMetaEnum::fromType<LinkFailure::Kind>();
        QSet<QString> texts;
        for (int i = 0; i < kinds.keyCount(); ++i) {
            LinkFailure failure;
            failure.kind = LinkFailure::Kind(kinds.value(i));
            failure.port = QStringLiteral("P");
            // The kind's own name serves as detail, so a kind that shows only its detail still
            // gets a text of its own. The error code likewise gives a kind worded from it
            // something to say.
            failure.detail = QString::fromLatin1(kinds.key(i));
            failure.errorCode = EIO;
            const QString text = portMessage(failure);
            QVERIFY2(!text.isEmpty(), kinds.key(i));
            QVERIFY2(!texts.contains(text), kinds.key(i));
            texts.insert(text);
        }
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(PortMessagesTest)
#include "port_messages_test.moc"
