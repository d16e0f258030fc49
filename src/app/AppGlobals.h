#pragma once

#include <QJsonValue>
#include <QString>

// Program-wide values, fixed while the program loads (before any thread exists) and only read
// afterwards.

// Console diagnostics and the 404 page dump. Off in every normal build.
extern bool DEBUG_MODE;
// The program's version, compared with the update manifest.
extern const QString VERSION;
// The installation identifier as read from user.json, with its own JSON type.
extern QJsonValue USER_ID;

// Writes "[DEBUG] " and the message to standard output when DEBUG_MODE is on.
void debug_log(const QString &message);
// Writes the message as it is to standard output when DEBUG_MODE is on.
void debug_print(const QString &message);

// The per-user folder "Kestrune" under the platform's local application data location.
// Computed afresh on every call; creates nothing.
QString get_app_data_dir();

// Reads the installation identifier from user.json, or makes, stores and returns a new one.
QJsonValue get_or_create_user_id();

// The exact 51-character form of user.json for an identifier.
QByteArray user_json_text(const QString &uuid);
