/*
 * Checks Ed25519 detached signatures with libsodium. Keys and signatures arrive as Base64 text and
 * are decoded strictly. Each must then have exactly the library's key or signature length before
 * crypto_sign_verify_detached runs over the whole package.
 */
#include "publisher/UpdateSignature.h"

#include <sodium.h>

namespace update_signature {

namespace {

QByteArray strict_base64(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Any decoding error yields an empty array, which then fails every length check.
    return decoded ? decoded.decoded : QByteArray();
}

} // namespace

QByteArray built_in_public_key()
{
    // The key text comes from a build-time macro; a malformed value or a wrong length yields an
    // empty key.
    return decode_public_key(QStringLiteral(KESTRUNE_UPDATE_PUBLIC_KEY));
}

QByteArray decode_public_key(const QString &base64)
{
    const QByteArray key = strict_base64(base64);
    return key.size() == crypto_sign_PUBLICKEYBYTES ? key : QByteArray();
}

bool verify(const char *data, qint64 size, const QString &signature_base64, const QByteArray &public_key)
{
    // A failed library initialisation refuses the package instead of verifying anyway.
    if (sodium_init() < 0)
        return false;
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES || size < 0)
        return false;
    const QByteArray signature = strict_base64(signature_base64);
    if (signature.size() != crypto_sign_BYTES)
        return false;
    static const unsigned char empty = 0;
    // For size 0, data may be null, so the address of a static byte is passed together with length
    // 0.
    const auto *message = size > 0 ? reinterpret_cast<const unsigned char *>(data) : &empty;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()), message,
                                       static_cast<unsigned long long>(size),
                                       reinterpret_cast<const unsigned char *>(public_key.constData()))
        == 0;
}

} // namespace update_signature
