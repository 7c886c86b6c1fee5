#pragma once

#include "serial/ComError.h"
#include "serial/Transport.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace network {

// What the program and the network module hand each other. Both sides compile these two classes
// from this header alone: every function is pure or inline, so the module needs no symbol of the
// program and the program none of the module but its two entries (Module.h). Only plain data
// (LinkFailure, PortSettings, RemoteName, Qt's own types) crosses besides; no exception does.

// The program's side of a link: what serial::Transport signals, called from the GUI thread as it
// happens, in the same order and with the same meaning as those signals.
class LinkEvents
{
public:
    virtual void readyRead() = 0;
    virtual void outputMoved() = 0;
    virtual void opened() = 0;
    virtual void failed(const serial::LinkFailure &failure) = 0;
    virtual void lost(const serial::LinkFailure &failure) = 0;
    virtual void modemLinesChanged(bool cts, bool dsr) = 0;

protected:
    ~LinkEvents() = default;
};

// A port across the network as the module makes it: serial::Transport's calls with their
// contract, except that a write to a link that is not open returns false instead of throwing.
class Link
{
public:
    virtual ~Link() = default;

    virtual bool open(const serial::PortSettings &settings) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    virtual void flush() = 0;
    virtual qint64 pendingOutput() const = 0;
    virtual qint64 discardOutput() = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual qint64 read(char *buffer, qint64 maxSize) = 0;
    virtual void clearInput() = 0;
    virtual void takeInput() = 0;
    virtual std::optional<serial::ModemLines> readModemLines() = 0;
    virtual bool notifiesModemLines() const = 0;
    virtual bool hasSettings() const = 0;
    // A port over TLS takes what the options name, before its first open; the failure where a
    // file they name cannot be used (TlsFileUnusable, KeyOpenToOthers). Nothing elsewhere.
    virtual std::optional<serial::LinkFailure> useTls(const serial::TlsOptions &options) = 0;
};

} // namespace network
