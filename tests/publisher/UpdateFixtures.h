#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Update packages and signatures for the publisher tests.

struct ZipMember
{
    QString name;
    QByteArray data;
    // Stored as a Unix symbolic link whose target is `data`.
    bool symlink = false;
    // Stored as a folder entry (the name should end in "/").
    bool folder = false;
};

// A zip archive holding the members in this order, names stored exactly as given.
QByteArray make_zip(const std::vector<ZipMember> &members);

// The test key pair kept beside these tests (keys/update_test.key and .pub).
QByteArray test_public_key();
// The Base64 signature of `package` with the test key.
QString test_signature(const QByteArray &package);
