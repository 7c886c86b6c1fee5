/*
 * Sets up a socket for TLS and decides whether the server's certificate is accepted. Options come
 * first, then prepare() loads the files and clears the last verdict, start() begins the handshake,
 * and secured() is asked once it is done. Certificate errors reach checkPeer() during the
 * handshake; without any, secured() does the judging. Both go through judge(), and m_judged keeps
 * secured() from judging again what checkPeer() has settled. The reason for a refusal stays in
 * m_refusal until the next reset(), built on the facts saved in m_base.
 */
#include "network/TlsSession.h"

#include "trust/TrustStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <cerrno>

namespace network {

using serial::LinkFailure;

namespace {

// A file that cannot be used, thrown within this file only.
struct Unusable
{
    LinkFailure failure;
};

// A certificate or key file is a few kilobytes; a CA bundle at most a few hundred.
constexpr qint64 kMaxFileBytes = 4 << 20;

// The file's bytes, or Unusable (TlsFileUnusable) naming it.
QByteArray readFile(const QString &path, const LinkFailure &base)
{
    QFile file(path);
    LinkFailure failure = base;
    failure.kind = LinkFailure::Kind::TlsFileUnusable;
    failure.file = path;
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a failed open of a file that does not exist is reported as ENOENT; other open
        // failures all become EACCES, whatever the system's own reason.
        failure.errorCode =
            file.error() == QFileDevice::OpenError && !file.exists() ? ENOENT : EACCES;
        throw Unusable{failure};
    }
    QByteArray bytes = file.read(kMaxFileBytes);
    if (file.error() != QFileDevice::NoError) {
        failure.errorCode = EIO;
        throw Unusable{failure};
    }
    return bytes;
}

[[noreturn]] void nothingOfItsKind(const QString &path, const LinkFailure &base)
{
    LinkFailure failure = base;
    failure.kind = LinkFailure::Kind::TlsFileUnusable;
    failure.file = path;
    // Zero tells a file that was read but held no usable key or certificate from one that could
    // not be read, which carries an errno value.
    failure.errorCode = 0;
    throw Unusable{failure};
}

QSslKey readKey(const QString &path, const LinkFailure &base)
{
    int error = 0;
    switch (trust::checkKeyFile(path, &error)) {
    case trust::KeyFileCheck::Private:
        break;
    case trust::KeyFileCheck::OpenToOthers: {
        LinkFailure failure = base;
        failure.kind = LinkFailure::Kind::KeyOpenToOthers;
        failure.file = path;
        throw Unusable{failure};
    }
    case trust::KeyFileCheck::Unreadable: {
        LinkFailure failure = base;
        failure.kind = LinkFailure::Kind::TlsFileUnusable;
        failure.file = path;
        failure.errorCode = error;
        throw Unusable{failure};
    }
    }
    QByteArray bytes = readFile(path, base);
    QSslKey key;
    // QSslKey has to be told the algorithm and is null when the PEM does not fit it, so each is
    // tried in turn and the first that parses wins.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(bytes, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    // Comes before the null check so that the buffer is overwritten on the throwing path too.
    bytes.fill('\0'); // the key's copy in the configuration is the one kept
    if (key.isNull())
        nothingOfItsKind(path, base);
    return key;
}

} // namespace

TlsSession::TlsSession(QSslSocket *socket, const serial::RemoteName &name, QObject *parent)
    : QObject(parent), m_socket(socket), m_name(name)
{
    // ignoreSslErrors() works only while this signal is being delivered, so the connection must
    // stay direct, with the socket and this object in one thread.
    connect(m_socket, &QSslSocket::sslErrors, this, &TlsSession::checkPeer);
}

std::optional<LinkFailure> TlsSession::prepare(const LinkFailure &base)
{
    // Unusable stops here. configure() touches the socket only after its last file is read, so a
    // failure leaves the socket's configuration as it was.
    try {
        configure(base);
    } catch (const Unusable &unusable) {
        return unusable.failure;
    }
    return std::nullopt;
}

void TlsSession::configure(const LinkFailure &base)
{
    m_base = base;
    reset();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Only the CAs the user named vouch for a server; without any, the certificate itself must
    // be trusted.
    QList<QSslCertificate> cas;
    if (!m_options.caFile.isEmpty()) {
        cas = QSslCertificate::fromData(readFile(m_options.caFile, base), QSsl::Pem);
        if (cas.isEmpty())
            nothingOfItsKind(m_options.caFile, base);
    }
    m_hasCa = !cas.isEmpty();
    // Set even when empty, since this replaces the system's CAs from the default configuration. A
    // public CA therefore does not vouch for a server unless the user's file holds it.
    config.setCaCertificates(cas);
    m_offersCertificate = !m_options.certFile.isEmpty() || !m_options.keyFile.isEmpty();
    if (m_offersCertificate) {
        // Both go together: the one missing is said at once.
        const QSslKey key = readKey(m_options.keyFile, base);
        const QList<QSslCertificate> certs =
            QSslCertificate::fromData(readFile(m_options.certFile, base), QSsl::Pem);
        if (certs.isEmpty() || certs.first().isNull())
            nothingOfItsKind(m_options.certFile, base);
        // The first certificate in the file is the one presented, so the client's own has to lead.
        config.setLocalCertificate(certs.first());
        config.setPrivateKey(key);
    }
    m_socket->setSslConfiguration(config);
    m_socket->setPeerVerifyName(m_name.host);
}

void TlsSession::start()
{
    m_socket->startClientEncryption();
}

// Runs inside the handshake. If judge() accepts on other grounds than a CA, exactly the errors
// listed are waived and the handshake goes on; otherwise they stand and it fails. The list may
// include an expiry error, which is why judge() checks the dates itself.
void TlsSession::checkPeer(const QList<QSslError> &errors)
{
    // A chain the CAs given do not complete, a name that does not match: the CA does not vouch.
    m_judged = true;
    m_refusal = judge(false);
    if (!m_refusal)
        m_socket->ignoreSslErrors(errors);
}

// Call it only after the handshake: earlier there is no peer certificate, and that refusal would
// be kept until reset(). Repeated calls return the stored verdict.
bool TlsSession::secured()
{
    if (!m_judged) {
        // No error at all: the CA given vouches for the certificate and its name.
        m_judged = true;
        m_refusal = judge(m_hasCa);
    }
    return !m_refusal;
}

std::optional<LinkFailure> TlsSession::judge(bool vouchedByCa)
{
    LinkFailure failure = m_base;
    const QSslCertificate certificate = m_socket->peerCertificate();
    const std::optional<trust::Fingerprint> shown =
        trust::Fingerprint::fromDigest(certificate.digest(QCryptographicHash::Sha256));
    if (certificate.isNull() || !shown) {
        failure.kind = LinkFailure::Kind::TlsFailed;
        failure.detail = QStringLiteral("no certificate");
        return failure;
    }
    failure.fingerprint = shown->text();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Both ends count as valid: with an expiry of 12:00:00, a check at exactly 12:00:00 passes and
    // one a millisecond later fails.
    if (now < certificate.effectiveDate() || now > certificate.expiryDate()) {
        failure.kind = LinkFailure::Kind::CertificateExpired;
        failure.validFrom = certificate.effectiveDate();
        failure.validUntil = certificate.expiryDate();
        return failure;
    }

    trust::Evidence evidence;
    evidence.address = trust::serverAddress(m_name.host, m_name.port);
    evidence.presented = *shown;
    evidence.vouchedByCa = vouchedByCa;
    if (!m_options.fingerprint.isEmpty()) {
        evidence.pinned = trust::Fingerprint::parse(m_options.fingerprint);
        if (!evidence.pinned) { // a program checks what it is given; nothing matches this
            failure.kind = LinkFailure::Kind::TlsFailed;
            failure.detail = QStringLiteral("malformed fingerprint");
            return failure;
        }
    }
    const trust::KnownServers known(m_options.knownServers);
    failure.file = m_options.knownServers;
    // The known-servers file is read only when neither a CA nor a pin is in play, so an unreadable
    // file cannot fail those connections. No result means a read failure, unlike an empty list.
    if (!vouchedByCa && !evidence.pinned && !m_options.knownServers.isEmpty()) {
        int error = 0;
        const auto entries = known.entriesFor(evidence.address, &error);
        if (!entries) {
            failure.kind = LinkFailure::Kind::KnownServersUnusable;
            failure.errorCode = error;
            return failure;
        }
        evidence.known = *entries;
    }
    const trust::Decision decision = trust::decide(evidence);
    switch (decision.verdict) {
    case trust::Decision::Verdict::Trusted:
        return std::nullopt;
    case trust::Decision::Verdict::Changed:
        failure.kind = LinkFailure::Kind::CertificateChanged;
        failure.expectedFingerprint = decision.expected ? decision.expected->text() : QString();
        failure.line = decision.line;
        if (decision.line == 0)
            failure.file.clear();
        return failure;
    case trust::Decision::Verdict::Unknown:
        break;
    }
    // Only an Unknown verdict gets this far; Changed has returned above, so trustNew does not
    // overwrite a differing record. If recording fails, the connection is refused as well.
    if (m_options.trustNew && !m_options.knownServers.isEmpty()) {
        int error = 0;
        if (known.record(evidence.address, *shown, &error))
            return std::nullopt;
        failure.kind = LinkFailure::Kind::KnownServersUnusable;
        failure.errorCode = error;
        return failure;
    }
    failure.kind = LinkFailure::Kind::UnknownCertificate;
    return failure;
}

} // namespace network
