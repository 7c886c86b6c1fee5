#pragma once

namespace app {

// The window speaks Russian whatever the desktop's language: so do Qt's own texts, the standard
// buttons ("Отмена") and the serial port's messages ("Ошибка доступа при создании файла
// блокировки"). Installs Qt's Russian translations where they are installed; the application
// owns them.
void installRussianQtTexts();

} // namespace app
