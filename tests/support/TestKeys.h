#pragma once

#include <QString>
#include <QStringList>

// Keys and certificates a test makes with Debian's openssl, in a folder of the test's own.
namespace testkeys {

struct Pair
{
    QString key;  // PEM, mode 0600 as openssl writes it
    QString cert; // PEM
};

// The installed openssl, or an empty string (tests then skip).
QString program();

// A new RSA key and a self-signed certificate for it, named by common name cn, valid from now
// for a day; expired: it ended yesterday. In dir, files NAME.key and NAME.crt. Empty paths where
// openssl failed.
Pair selfSigned(const QString &dir, const QString &name, const QString &cn, bool expired = false);
// A new key and a certificate that ca signed, for the names in subjectAltNames ("DNS:localhost",
// "IP:127.0.0.1").
Pair signedBy(const Pair &ca,
              const QString &dir,
              const QString &name,
              const QStringList &subjectAltNames);
// The certificate's SHA-256 fingerprint as `openssl x509 -fingerprint -sha256` prints it,
// "AB:CD:..." without its heading.
QString fingerprint(const QString &cert);
// Lists a user's certificate among those ser2net's clientauth takes: authDir/USER/allowed_certs/,
// USER the certificate's common name, the folder rehashed as openssl rehash does it.
bool allow(const QString &authDir, const QString &user, const QString &cert);

} // namespace testkeys
