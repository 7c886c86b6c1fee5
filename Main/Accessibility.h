#pragma once

class QAbstractButton;

// What the window tells assistive technology beyond Qt's own interfaces: the window is announced
// as a frame, and "Отправить" (Button3) is pressed as a key presses it.
namespace accessibility {

// Installs the interface factories for TForm1 and its send button.
void install();

// Drops an interface Qt made for the send button before it had its name, so that the next query
// makes the one that sends at once.
void remakeSendButton(QAbstractButton *button);

} // namespace accessibility
