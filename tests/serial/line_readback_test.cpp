/*
 * Checks that serial::settingNotTaken names the first setting in which a tty's reported line
 * differs from the settings asked for, or nothing when they agree. No device is opened: each table
 * row pairs a PortSettings with a hand-built TtyLine and the expected answer. Qt Test runs the
 * _data slot first, then calls the test slot once per row. Rows start from the defaults or from a
 * single change to them, so a wrong answer points at one comparison.
 */
#include "serial/LineReadBack.h"

#include <QTest>

#include <termios.h>

using serial::LinkFailure;
using serial::PortSettings;
using serial::TtyLine;

// QTest's table stores and fetches its columns by metatype, so both structs are declared as such
// before the test class uses them.
Q_DECLARE_METATYPE(PortSettings)
Q_DECLARE_METATYPE(TtyLine)

namespace {

// A tty at 9600 8N1 without flow control, as the driver reports it after a raw open.
TtyLine line9600()
{
    // The rows built by with() leave out CLOCAL, and mostly CREAD too, yet some of them expect a
    // match: these two bits must not affect the result.
    return TtyLine{9600, 9600, CS8 | CREAD | CLOCAL, 0};
}

// Starts from the defaults, 9600 8N1 without flow control, and applies one change. The parameter
// is a plain function pointer, so the lambda passed in cannot capture anything.
PortSettings asked(void (*change)(PortSettings &))
{
    PortSettings settings;
    change(settings);
    return settings;
}

} // namespace

// The comparison of the settings asked for with those the tty reports, on lines made by hand: a
// pty keeps every setting it does not refuse outright, so only a table can show a driver that
// quietly keeps another value.
class LineReadBackTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theFirstSettingNotTakenIsNamed_data()
    {
        QTest::addColumn<PortSettings>("settings");
        QTest::addColumn<TtyLine>("line");
        QTest::addColumn<int>("notTaken"); // a LinkFailure::Setting, or -1 for none
        using Setting = LinkFailure::Setting;
        const int none = -1;
        // The values must be streamed in column order and with the column's exact type, hence the
        // int(...) around each Setting.
        auto row = [](const char *name, PortSettings s, TtyLine l, int notTaken) {
            QTest::newRow(name) << s << l << notTaken;
        };
        auto with = [](quint32 speed, quint32 cflag, quint32 iflag) {
            return TtyLine{speed, speed, cflag, iflag};
        };

        row("9600 8N1 as asked", {}, line9600(), none);
        const PortSettings fast = asked([](PortSettings &s) { s.baudRate = 115200; });
        row("speed kept at 9600", fast, line9600(), int(Setting::Speed));
        row("speed taken", fast, with(115200, CS8 | CREAD, 0), none);
        // Output runs at 115200 while input stayed at 9600: a comparison that looked at one
        // direction only could miss it.
        TtyLine slowInput = with(115200, CS8, 0);
        slowInput.inputSpeed = 9600;
        row("input speed kept", fast, slowInput, int(Setting::Speed));
        const PortSettings odd = asked([](PortSettings &s) { s.baudRate = 250000; });
        // A UART divider seldom hits an odd rate exactly, so a near miss counts as taken. Of
        // 250000, 245000 is 2 % off and passes, while 242500 and 257500, 3 % off on either side,
        // are reported.
        row("a divider 1 % off", odd, with(247500, CS8, 0), none);
        row("a divider 2 % off", odd, with(245000, CS8, 0), none);
        row("a rate 3 % off", odd, with(242500, CS8, 0), int(Setting::Speed));
        row("a rate 3 % above", odd, with(257500, CS8, 0), int(Setting::Speed));

        // The size is a field under the CSIZE mask, not a set of separate flags. CS5 is 0 on
        // Linux, so it can only be recognised by comparing the whole field.
        const PortSettings seven = asked([](PortSettings &s) { s.dataBits = QSerialPort::Data7; });
        row("8 data bits kept", seven, line9600(), int(Setting::DataBits));
        row("7 data bits taken", seven, with(9600, CS7, 0), none);
        const PortSettings five = asked([](PortSettings &s) { s.dataBits = QSerialPort::Data5; });
        row("5 data bits taken", five, with(9600, CS5, 0), none);

        const PortSettings even =
            asked([](PortSettings &s) { s.parity = QSerialPort::EvenParity; });
        row("no parity kept", even, line9600(), int(Setting::Parity));
        row("even taken", even, with(9600, CS8 | PARENB, 0), none);
        row("odd instead of even", even, with(9600, CS8 | PARENB | PARODD, 0),
            int(Setting::Parity));
        const PortSettings odds = asked([](PortSettings &s) { s.parity = QSerialPort::OddParity; });
        row("even instead of odd", odds, with(9600, CS8 | PARENB, 0), int(Setting::Parity));
        const PortSettings mark =
            asked([](PortSettings &s) { s.parity = QSerialPort::MarkParity; });
        // With CMSPAR set, PARODD selects mark and its absence space; without CMSPAR the same bit
        // selects odd or even. All three parity bits therefore have to match.
        row("mark taken", mark, with(9600, CS8 | PARENB | PARODD | CMSPAR, 0), none);
        row("odd instead of mark", mark, with(9600, CS8 | PARENB | PARODD, 0),
            int(Setting::Parity));
        const PortSettings space =
            asked([](PortSettings &s) { s.parity = QSerialPort::SpaceParity; });
        row("space taken", space, with(9600, CS8 | PARENB | CMSPAR, 0), none);
        row("mark instead of space", space, with(9600, CS8 | PARENB | PARODD | CMSPAR, 0),
            int(Setting::Parity));
        row("parity where none was asked", {}, with(9600, CS8 | PARENB, 0), int(Setting::Parity));

        const PortSettings two = asked([](PortSettings &s) { s.stopBits = QSerialPort::TwoStop; });
        row("one stop bit kept", two, line9600(), int(Setting::StopBits));
        row("two stop bits taken", two, with(9600, CS8 | CSTOPB, 0), none);
        row("two stop bits where one was asked", {}, with(9600, CS8 | CSTOPB, 0),
            int(Setting::StopBits));

        const PortSettings rtsCts =
            asked([](PortSettings &s) { s.flowControl = QSerialPort::HardwareControl; });
        row("RTS/CTS not taken", rtsCts, line9600(), int(Setting::FlowControl));
        row("RTS/CTS taken", rtsCts, with(9600, CS8 | CRTSCTS, 0), none);
        const PortSettings xonXoff =
            asked([](PortSettings &s) { s.flowControl = QSerialPort::SoftwareControl; });
        row("XON/XOFF taken", xonXoff, with(9600, CS8, IXON | IXOFF | IXANY), none);
        // IXON obeys an XOFF from the device and IXOFF sends one to it; half of the pair is not
        // the flow control asked for.
        row("XON alone", xonXoff, with(9600, CS8, IXON), int(Setting::FlowControl));
        row("XON/XOFF with RTS/CTS", xonXoff, with(9600, CS8 | CRTSCTS, IXON | IXOFF),
            int(Setting::FlowControl));
        row("XON left on where none was asked", {}, with(9600, CS8, IXON),
            int(Setting::FlowControl));

        // Named in the order speed, data bits, parity, stop bits, flow control.
        PortSettings all;
        // Against line9600() speed, parity and flow control all differ, and speed is named. Once
        // the line runs at 57600, parity and flow control still differ, and parity is named.
        all.baudRate = 57600;
        all.parity = QSerialPort::EvenParity;
        all.flowControl = QSerialPort::HardwareControl;
        row("speed before parity", all, line9600(), int(Setting::Speed));
        row("parity before flow control", all, with(57600, CS8, 0), int(Setting::Parity));
    }
    void theFirstSettingNotTakenIsNamed()
    {
        QFETCH(PortSettings, settings);
        QFETCH(TtyLine, line);
        QFETCH(int, notTaken);
        const std::optional<LinkFailure::Setting> found = serial::settingNotTaken(settings, line);
        // An empty result becomes -1, the table's value for none, so both sides compare as int.
        QCOMPARE(found ? int(*found) : -1, notTaken);
    }
};

QTEST_GUILESS_MAIN(LineReadBackTest)
#include "line_readback_test.moc"
