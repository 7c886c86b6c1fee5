#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace trust {

// A certificate's SHA-256 digest (of its DER form), the 32 bytes that name it.
class Fingerprint
{
public:
    static constexpr qsizetype kSize = 32;

    // From 64 hex digits, bare or in pairs with colons between ("AB:CD:..."), in any case, as
    // `openssl x509 -fingerprint -sha256` prints them (its "sha256 Fingerprint=" before them
    // may stay). Nothing where the text is anything else.
    static std::optional<Fingerprint> parse(QStringView text);
    // From the digest itself; nothing where it is not 32 bytes.
    static std::optional<Fingerprint> fromDigest(const QByteArray &digest);

    // Upper-case pairs with colons between: the form openssl prints.
    QString text() const;
    const QByteArray &digest() const { return m_digest; }

    bool operator==(const Fingerprint &) const = default;

private:
    QByteArray m_digest;
};

// A server as the known-servers file names it: "host:port", an IPv6 address in brackets.
QString serverAddress(const QString &host, quint16 port);

struct KnownServer
{
    QString address;
    Fingerprint fingerprint;
    int line = 0; // its line in the file, from 1
};

// The file of servers whose certificates the user has trusted, one "HOST:PORT FINGERPRINT" a
// line, a file a person reads and edits: blank lines and lines starting with '#' are skipped,
// and so is a line that is not of that form. Nothing here keeps the file open.
class KnownServers
{
public:
    // $XDG_CONFIG_HOME/kestrano/known-servers (~/.config where the variable is unset).
    static QString defaultPath();
    // The line that records the server's certificate, without its line end.
    static QString lineFor(const QString &address, const Fingerprint &fingerprint);

    explicit KnownServers(const QString &path) : m_path(path) {}
    QString path() const { return m_path; }

    // The file's lines for the address (its host in any case). A missing file has none; a file
    // that cannot be read gives nothing, with the system's errno in *error.
    std::optional<std::vector<KnownServer>> entriesFor(const QString &address,
                                                       int *error = nullptr) const;
    // Adds the server's line at the end, after a line end where the file lacks one, creating
    // its folder (mode 0700) and the file where missing; what is in the file stays. False with
    // the system's errno in *error where it cannot.
    bool record(const QString &address, const Fingerprint &fingerprint, int *error = nullptr) const;

private:
    QString m_path;
};

// What the certificate a server showed has for it.
struct Evidence
{
    QString address;
    Fingerprint presented;
    bool vouchedByCa = false;          // a CA file given vouches for it, its name checked
    std::optional<Fingerprint> pinned; // the fingerprint the user gave for this connection
    std::vector<KnownServer> known;    // the known-servers file's lines for the address
};

struct Decision
{
    enum class Verdict {
        Trusted,
        Unknown, // nothing vouches for it and nothing recorded for the address: ask, or refuse
        Changed, // another certificate is pinned or recorded for the address: refuse
    };
    Verdict verdict = Verdict::Unknown;
    // Changed: the fingerprint expected, and its line in the file (0 when it was pinned).
    std::optional<Fingerprint> expected;
    int line = 0;
};

// A pinned fingerprint is the one rule where given; otherwise a CA's word is enough, or else the
// certificate must be the one a line of the file records for the address (any of its lines).
Decision decide(const Evidence &evidence);

// Whether a private key file may be used: it must be readable by its owner alone, as ssh asks.
enum class KeyFileCheck { Private, OpenToOthers, Unreadable };
// The mode of the file the path leads to (a link followed); *error gets the errno where
// Unreadable.
KeyFileCheck checkKeyFile(const QString &path, int *error = nullptr);

} // namespace trust
