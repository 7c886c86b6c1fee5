#include "serial/ComError.h"

#include <cerrno>

namespace serial {

namespace {

struct SystemText
{
    int code;
    const char *text; // UTF-8
};

// The window speaks Russian, and so do the failures the system reports for a port: every error
// that opening, setting up or using a serial port can bring, worded as the C library's own Russian
// translation words it. Qt's translation has a few of these in other words; these take their
// place, so that one failure never reads in two styles.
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

} // namespace

EComError::EComError(int code, const QString &message)
    : std::runtime_error(message.toStdString()), m_code(code), m_message(message)
{}

QString EComError::systemText(int err)
{
    for (const SystemText &entry : kRussianTexts)
        if (entry.code == err)
            return QString::fromUtf8(entry.text);
    return qt_error_string(err);
}

EComError EComError::system(int err)
{
    return EComError(err, systemText(err));
}

EComError EComError::closedPort()
{
    return EComError(0, QStringLiteral("Can't perform this operation on a closed port"));
}

EComError EComError::openPort()
{
    return EComError(0, QStringLiteral("Can't perform this operation on an open port"));
}

EComError EComError::timeout()
{
    return EComError(0, QStringLiteral("Timeout"));
}

} // namespace serial
