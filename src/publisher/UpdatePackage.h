#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// An update package (a zip archive) read from memory.
class UpdatePackage
{
public:
    UpdatePackage();
    ~UpdatePackage();
    UpdatePackage(const UpdatePackage &) = delete;
    UpdatePackage &operator=(const UpdatePackage &) = delete;

    // Opens the archive in `data`, which is not copied and must outlive this object. On failure
    // returns false and sets `error`.
    bool open(const char *data, qint64 size, QString *error);

    // The member names in the archive's own order.
    QStringList member_names() const;
    // The first member whose lower-cased name ends in ".exe"; empty when there is none.
    QString first_executable() const;

    // Writes every member below `dir` under its confined name (see confine_member_name),
    // creating folders as needed and replacing files of the same name. Only folders and regular
    // files are made: a member stored as a link becomes a regular file holding its data. Members
    // whose confined name is empty are skipped. On failure returns false and sets `error`; what
    // was written stays.
    bool extract_to(const QString &dir, QString *error) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A member name made relative to the extraction folder: "\" counts as a separator like "/", and
// a drive letter, leading separators and every empty, "." and ".." component are dropped. The
// components are joined with "/"; a name ending in a separator keeps no trailing one.
QString confine_member_name(const QString &name);
