/*
 * Verifies a server's certificate chain with OpenSSL against a list of authorities given by the
 * caller. The Qt certificates are converted through DER, the authorities become the anchors, and
 * the rest of the chain serves only to build a path from the leaf. Any failure on the way, even
 * one unreadable certificate, makes the answer false.
 */
#include "ui/webpage/ExtraTrust.h"

#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

struct X509Free
{
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Pointer = std::unique_ptr<X509, X509Free>;

X509Pointer toX509(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    // d2i_X509 moves the pointer it is given, so it gets this one. It returns null if the bytes
    // can't be parsed.
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Pointer(d2i_X509(nullptr, &data, der.size()));
}

} // namespace

bool trustedByExtraAuthorities(const QList<QSslCertificate>& chain, const QString& host,
                               const QList<QSslCertificate>& authorities)
{
    if (chain.isEmpty() || authorities.isEmpty() || host.isEmpty())
        return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!store || !untrusted || !context)
        return false;
    for (const QSslCertificate& authority : authorities) {
        X509Pointer certificate = toX509(authority);
        // The store takes a reference of its own, so the local one may be freed at the end of each
        // round.
        if (!certificate || X509_STORE_add_cert(store.get(), certificate.get()) != 1)
            return false;
    }
    const X509Pointer leaf = toX509(chain.first());
    if (!leaf)
        return false;
    for (qsizetype index = 1; index < chain.size(); ++index) {
        X509Pointer certificate = toX509(chain.at(index));
        if (!certificate || sk_X509_push(untrusted.get(), certificate.get()) == 0)
            return false;
        // The stack doesn't add a reference, so ownership passes to it here, after the push
        // succeeded. Releasing earlier would leak on failure; not releasing would free the
        // certificate twice.
        certificate.release();
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    // Borrowed from the context, which frees it.
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull()
                           ? X509_VERIFY_PARAM_set1_host(parameters, name.constData(), size_t(name.size())) == 1
                           : X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData()) == 1;
    // Compared with 1 because an error can give a negative result, which would count as true.
    return named && X509_verify_cert(context.get()) == 1;
}
