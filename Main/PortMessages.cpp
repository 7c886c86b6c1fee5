/*
 * Turns a failure reported by a port into the sentence that the window shows. The form hands a
 * LinkFailure to portMessage, which picks a wording by its kind and fills it from the other
 * fields. Kinds that carry an errno pass it through systemText, and kinds about a line setting
 * pass the value through settingText, which borrows its words from the settings dialog's captions.
 * trustQuestion stands beside them for the one failure that the user can answer. None of these
 * functions keeps state, so they can be called in any order.
 */
#include "Main/PortMessages.h"

#include "Main/PortSettingsCaptions.h"

#include <cerrno>

namespace {

using serial::LinkFailure;

// One row of the table below. The text points to a string literal, so nothing has to be freed and
// the pointer stays good for the whole run.
struct SystemText
{
    // Written by its errno name in the table, because the numbers differ between systems. Two
    // names that share a number on some system do no harm here: the first row wins, whereas a
    // switch would not compile.
    int code;
    const char *text; // UTF-8
};

// Every error that opening, setting up or using a serial port can bring, worded as the C
// library's own Russian translation words it. Qt's translation has a few of these in other words;
// these take their place, so that one failure never reads in two styles.
constexpr SystemText kRussianTexts[] = {
    {EPERM, "Операция не позволена"},
    {ENOENT, "Нет такого файла или каталога"},
    {EINTR, "Прерван системный вызов"},
    {EIO, "Ошибка ввода/вывода"},
    {ENXIO, "Нет такого устройства или адреса"},
    {EBADF, "Неправильный дескриптор файла"},
    {EAGAIN, "Ресурс временно недоступен"},
    {ENOMEM, "Невозможно выделить память"},
    {EACCES, "Отказано в доступе"},
    {EBUSY, "Устройство или ресурс занято"},
    {ENODEV, "Нет такого устройства"},
    {ENOTDIR, "Это не каталог"},
    {EISDIR, "Это каталог"},
    {EINVAL, "Недопустимый аргумент"},
    {ENFILE, "Слишком много открытых файлов в системе"},
    {EMFILE, "Слишком много открытых файлов"},
    {ENOTTY, "Неприменимый к данному устройству ioctl"},
    {ENOSPC, "На устройстве не осталось свободного места"},
    {EROFS, "Файловая система доступна только для чтения"},
    {ENAMETOOLONG, "Слишком длинное имя файла"},
    {ENOSYS, "Функция не реализована"},
    {ELOOP, "Слишком много уровней символьных ссылок"},
    {EPROTO, "Ошибка протокола"},
    {EOPNOTSUPP, "Неподдерживаемая операция"},
    {ESHUTDOWN, "Невозможно отправить данные после выключения конечной точки передачи"},
    {ETIMEDOUT, "Время ожидания соединения истекло"},
};

// Words one setting together with its value, for the brackets in a message. The caller decides
// whose value is told: portMessage passes the settings asked for when one was refused, and the
// server's answer when the server changed one. StopBits with OneAndHalfStop gives "стоповые биты:
// 1,5".
QString settingText(LinkFailure::Setting setting, const serial::PortSettings &asked)
{
    switch (setting) {
    case LinkFailure::Setting::Speed:
        return QStringLiteral("скорость %1 бит/с").arg(asked.baudRate);
    case LinkFailure::Setting::DataBits:
        // The enumerators of DataBits equal the number of bits (Data8 is 8), so the cast gives the
        // digit to show.
        return QStringLiteral("биты данных: %1").arg(int(asked.dataBits));
    case LinkFailure::Setting::Parity:
        return QStringLiteral("чётность: %1").arg(captions::parity(asked.parity));
    case LinkFailure::Setting::StopBits:
        return QStringLiteral("стоповые биты: %1").arg(captions::stopBits(asked.stopBits));
    // Leaves the switch for the return below it, so that the function returns a text on every
    // path. With no default label, a compiler that checks switches can point out a setting that
    // has no case.
    case LinkFailure::Setting::FlowControl:
        break;
    }
    return QStringLiteral("управление потоком: %1").arg(captions::flowControl(asked.flowControl));
}

} // namespace

// Looks the code up row by row and returns the first match: EACCES gives "Отказано в доступе". A
// code without a row falls through to Qt's text for it.
QString systemText(int err)
{
    for (const SystemText &entry : kRussianTexts)
        if (entry.code == err)
            return QString::fromUtf8(entry.text);
    // Qt reads -1 here as a request for the current errno, so -1 does not stand for "no error".
    return qt_error_string(err);
}

// Used by TForm1::askTrust, whose "Yes" button leads to trustAndOpen. That records the fingerprint
// in the same failure.file that is named here as %4, so the promise in the text and the recording
// must change together.
QString trustQuestion(const LinkFailure &failure)
{
    // The four strings go into one arg() call, which replaces all markers in a single pass: a
    // percent sign inside a path or an address is not taken for another marker.
    return QStringLiteral("Порт %1: сервер %2 ещё не известен. Отпечаток SHA-256 его "
                          "сертификата:\n\n%3\n\nСверьте его с тем, что назовёт владелец "
                          "сервера. Доверять этому серверу? «Да» запишет его в %4, и порт "
                          "откроется; «Нет» ничего не отправит и не запишет.")
        .arg(failure.port, failure.address(), failure.fingerprint, failure.file);
}

// Each kind reads just the fields that its sentence needs, so whoever makes a failure must fill
// those; a string left empty shows as a gap in the message. Where strings and numbers mix, the
// calls are chained, and each further arg() takes the lowest markers still left.
QString portMessage(const LinkFailure &failure)
{
    using Kind = LinkFailure::Kind;
    const QString &port = failure.port;
    switch (failure.kind) {
    case Kind::System:
        return systemText(failure.errorCode);
    // The detail is shown as it came, without the port's name, so it has to be a whole message by
    // itself.
    case Kind::Driver:
        return failure.detail;
    case Kind::ClosedPort:
        return QStringLiteral("Can't perform this operation on a closed port");
    case Kind::OpenPort:
        return QStringLiteral("Can't perform this operation on an open port");
    case Kind::Timeout:
        return QStringLiteral("Timeout");
    case Kind::MalformedName:
        return QStringLiteral("Порт %1: имя сетевого порта пишется как rfc2217://узел:порт или "
                              "socket://узел:порт (через TLS: rfc2217+tls://, socket+tls://)")
            .arg(port);
    case Kind::SettingNotTaken:
        return QStringLiteral("Порт %1: устройство не приняло настройку (%2)")
            .arg(port, settingText(failure.setting, failure.asked));
    case Kind::NoNetworkModule:
        return QStringLiteral("Порт %1: сетевые порты недоступны, их модуль не загружен (%2)")
            .arg(port, failure.detail);
    case Kind::NetworkModuleVersion:
        return QStringLiteral("Порт %1: сетевые порты недоступны, их модуль другой версии "
                              "(модуль %2, программа %3)")
            .arg(port, failure.moduleVersion, failure.programVersion);
    case Kind::Refused:
        return QStringLiteral("Порт %1: подключение отвергнуто (%2 не принимает подключений)")
            .arg(port, failure.address());
    // Names the host alone, since it is the name that was not found; the other network messages
    // use address().
    case Kind::HostNotFound:
        return QStringLiteral("Порт %1: узел «%2» не найден").arg(port, failure.host);
    case Kind::TimedOut:
        return QStringLiteral("Порт %1: %2 не ответил за %3 с")
            .arg(port, failure.address())
            .arg(failure.timeoutSeconds);
    case Kind::Unreachable:
        return QStringLiteral("Порт %1: %2 недоступен (нет сети или пути к узлу)")
            .arg(port, failure.address());
    case Kind::ConnectFailed:
        return QStringLiteral("Порт %1: не удалось подключиться к %2").arg(port, failure.address());
    case Kind::ClosedBeforeOpen:
        return QStringLiteral("Порт %1: сервер закрыл соединение, не открыв порт").arg(port);
    case Kind::NotComPortServer:
        return QStringLiteral("Порт %1: сервер не управляет портом (нет RFC 2217); для "
                              "простого TCP-порта введите socket://")
            .arg(port);
    case Kind::NoBinary:
        return QStringLiteral("Порт %1: сервер не согласился передавать байты без изменений "
                              "(Telnet BINARY)")
            .arg(port);
    case Kind::SettingRefused:
        return QStringLiteral("Порт %1: сервер не принял настройку (%2)")
            .arg(port, settingText(failure.setting, failure.asked));
    case Kind::PortInUse:
        return QStringLiteral("Порт %1: порт сервера занят другим клиентом").arg(port);
    case Kind::SpeaksRfc2217:
        return QStringLiteral("Порт %1: сервер управляет портом по Telnet (RFC 2217); для "
                              "такого порта введите rfc2217://")
            .arg(port);
    case Kind::ServerLoops:
        return QStringLiteral("Порт %1: сервер без конца повторяет согласование Telnet, порт "
                              "закрыт")
            .arg(port);
    case Kind::BinaryWithdrawn:
        return QStringLiteral("Порт %1: сервер перестал передавать байты без изменений (Telnet "
                              "BINARY), порт закрыт")
            .arg(port);
    // Passes the answered settings, not the asked ones: the user is told what the server changed
    // the setting to.
    case Kind::SettingChanged:
        return QStringLiteral("Порт %1: сервер сменил настройку после открытия (%2), порт закрыт")
            .arg(port, settingText(failure.setting, failure.answered));
    case Kind::TlsFileUnusable:
        // The error code tells two cases apart. Non-zero means the system could not read the file,
        // and its reason is quoted; zero means there is no system error to quote, and the contents
        // are at fault.
        if (failure.errorCode != 0)
            return QStringLiteral("Порт %1: файл %2 не прочитан (%3)")
                .arg(port, failure.file, systemText(failure.errorCode));
        return QStringLiteral("Порт %1: в файле %2 нет сертификата или ключа без пароля в формате "
                              "PEM")
            .arg(port, failure.file);
    case Kind::KeyOpenToOthers:
        // The marker %2 stands twice, and arg() fills both places with the same path, so the chmod
        // command can be copied as shown.
        return QStringLiteral("Порт %1: закрытый ключ %2 могут читать не только его владелец; "
                              "ключ не использован, ничего не отправлено (chmod 600 %2)")
            .arg(port, failure.file);
    case Kind::NotTlsServer:
        return QStringLiteral("Порт %1: сервер %2 не говорит по TLS; для порта без TLS введите "
                              "rfc2217:// или socket://")
            .arg(port, failure.address());
    case Kind::TlsFailed:
        return QStringLiteral("Порт %1: соединение TLS с %2 не установлено (%3)")
            .arg(port, failure.address(), failure.detail);
    case Kind::CertificateExpired:
        // Both ends of the validity period are given, so the sentence also fits a certificate that
        // is not valid yet. The dates are in UTC and do not shift with the user's time zone: 01:00
        // on 1 May at UTC+3 is shown as 30 April.
        return QStringLiteral("Порт %1: сертификат сервера %2 действителен только с %3 по %4; "
                              "ничего не отправлено")
            .arg(port, failure.address(),
                 failure.validFrom.toUTC().toString(QStringLiteral("yyyy-MM-dd")),
                 failure.validUntil.toUTC().toString(QStringLiteral("yyyy-MM-dd")));
    // When an opening fails this way the form asks trustQuestion instead of showing this text.
    case Kind::UnknownCertificate:
        return QStringLiteral("Порт %1: сертификат сервера %2 неизвестен (SHA-256 %3); ничего не "
                              "отправлено")
            .arg(port, failure.address(), failure.fingerprint);
    case Kind::CertificateChanged:
        // A positive line means that the expected fingerprint was read from that line of the file,
        // so the user can be told which line to delete. The order of the three arg() calls
        // matters: three strings fill %1 to %3, the number takes %4, and the last two strings take
        // %5 and %6.
        if (failure.line > 0)
            return QStringLiteral("Порт %1: сертификат сервера %2 не тот, что записан: SHA-256 %3, "
                                  "а в строке %4 файла %5 записан %6. Это может быть подмена; "
                                  "ничего не отправлено. Если владелец сервера сменил ключ, "
                                  "удалите эту строку")
                .arg(port, failure.address(), failure.fingerprint)
                .arg(failure.line)
                .arg(failure.file, failure.expectedFingerprint);
        return QStringLiteral("Порт %1: сертификат сервера %2 не тот, что ожидался: SHA-256 %3, а "
                              "ожидался %4; ничего не отправлено")
            .arg(port, failure.address(), failure.fingerprint, failure.expectedFingerprint);
    case Kind::CertificateRefused:
        // A file name here means that a client certificate was presented and turned down; an empty
        // one means that there was none to present. The names in the second text are those that
        // TForm1::Button2Click looks for beside the known-servers file, so they must change
        // together.
        if (!failure.file.isEmpty())
            return QStringLiteral("Порт %1: сервер %2 не принял сертификат клиента (%3)")
                .arg(port, failure.address(), failure.file);
        return QStringLiteral("Порт %1: сервер %2 закрыл соединение при согласовании TLS: он "
                              "требует сертификат клиента, а его нет (client.crt и client.key в "
                              "папке настроек kestrano)")
            .arg(port, failure.address());
    // TForm1::trustAndOpen also makes this kind itself, by copying the failure it was asked about
    // and changing its kind and error code.
    case Kind::KnownServersUnusable:
        return QStringLiteral("Порт %1: файл известных серверов %2 недоступен (%3)")
            .arg(port, failure.file, systemText(failure.errorCode));
    case Kind::LogFull:
        return QStringLiteral("Порт %1 закрыт: журнал вмещает не больше %2 МиБ принятых байт; "
                              "принятое до сих пор осталось в журнале")
            .arg(port)
            .arg(failure.boundBytes >> 20);
    // A notice rather than a loss: unlike the lost-link texts below, it does not say that the port
    // is closed, and the held bytes are still to go out.
    case Kind::LineHeld:
        return QStringLiteral("Линия задерживает передачу: %1 из %2 байт ещё не переданы, они "
                              "будут отправлены, когда линия освободится")
            .arg(failure.heldBytes)
            .arg(failure.writtenBytes);
    case Kind::ClosedByServer:
        return QStringLiteral("Связь с портом %1 потеряна (сервер закрыл соединение), порт закрыт")
            .arg(port);
    case Kind::NetworkLost:
        return QStringLiteral("Связь с портом %1 потеряна (сеть недоступна или сервер не "
                              "отвечает), порт закрыт")
            .arg(port);
    // Shares the return after the switch. A kind added without a case of its own would end there
    // too and be reported as an unplugged device.
    case Kind::DeviceGone:
        break;
    }
    return QStringLiteral("Связь с портом %1 потеряна (устройство отключено или выключено), порт "
                          "закрыт")
        .arg(port);
}
