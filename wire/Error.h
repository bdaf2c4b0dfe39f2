#pragma once

#include <QString>

#include <exception>

namespace prane {

// Base of every failure the system throws; description() is the sentence shown to the user.
class Error : public std::exception {
public:
    virtual QString description() const = 0;
    const char* what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// An error that is one of a closed set of cases, each with its fixed sentence from description().
// `Cases` holds the enum `Case`, so that the cases read as members of the error:
//     struct PlannerErrorCases { enum Case { emptyTitle, ... }; };
//     class PlannerError : public CaseError<PlannerErrorCases> { ... };   // PlannerError::emptyTitle
template <typename Cases> class CaseError : public Error, public Cases {
public:
    using Case = typename Cases::Case;

    CaseError(Case errorCase)
        : m_case(errorCase)
    {
    }
    Case errorCase() const { return m_case; }
    QString errorDescription() const { return description(); }
    bool operator==(const CaseError& other) const { return m_case == other.m_case; }
    bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
};

// The JSON reader's failure: text that is not JSON, a missing member or a value of the wrong kind.
class JSONDecodingError : public Error {
public:
    explicit JSONDecodingError(QString detail);
    QString description() const override;
    // Where the reading failed (a member path and what was expected); for tests, never shown.
    const QString& detail() const { return m_detail; }

private:
    QString m_detail;
};

// The writer's failure: a NaN or infinite number has no JSON form.
class JSONEncodingError : public Error {
public:
    QString description() const override;
};

// A file could not be read or written, or a folder could not be made. `code` follows the
// Cocoa file error numbers (256 read, 512 write) that callers compare against.
class FileError : public Error {
public:
    enum class Operation { read, write };
    static constexpr int readUnknown = 256;
    static constexpr int writeUnknown = 512;
    // Causes of a refused read that are no system error, in place of one.
    static constexpr int notRegularFile = -1; // a FIFO, a device, a socket
    static constexpr int overSizeLimit = -2; // larger than FileIO::readLimit
    static constexpr int foreignFolder = -3; // the file's folder belongs to another user
    static constexpr int notOwnFile = -4; // in a folder others may write to: a link, or not the user's
    static constexpr int folderMoved = -5; // the path no longer leads to the folder whose lock is held

    FileError(Operation operation, QString path, int systemError = 0);
    // Says why where the system error is a common one, else gives its number.
    QString description() const override;
    static QString sentence(Operation operation, int systemError);
    Operation operation() const { return m_operation; }
    int code() const { return m_operation == Operation::read ? readUnknown : writeUnknown; }
    const QString& path() const { return m_path; }
    // errno at the failure (or one of the causes above), 0 when unknown.
    int systemError() const { return m_systemError; }

private:
    Operation m_operation;
    QString m_path;
    int m_systemError;
};

}
