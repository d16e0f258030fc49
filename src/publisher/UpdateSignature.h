#pragma once

#include <QByteArray>
#include <QString>

// Ed25519 signatures of update packages: the publisher signs the whole package file, and the
// manifest carries the signature in Base64.
namespace update_signature {

// The public key built into the program (32 bytes), or empty when the build has none, in
// which case every package is refused.
QByteArray built_in_public_key();

// A Base64 public key as 32 raw bytes; empty when the text is no such key.
QByteArray decode_public_key(const QString &base64);

// Whether `signature_base64` is a valid signature of the `size` bytes at `data` by the holder
// of `public_key`. An empty or malformed key or signature is never valid.
bool verify(const char *data, qint64 size, const QString &signature_base64, const QByteArray &public_key);

} // namespace update_signature
