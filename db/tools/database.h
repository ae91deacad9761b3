#pragma once
// Opening the ERP database from one connection text, the same for the host
// application, the application server, the tools and the tests:
//   - a file path (or "sqlite:PATH"): the embedded SQLite database;
//   - "postgresql://user:password@host:port/dbname" or a libpq key=value string
//     ("host=127.0.0.1 port=5432 dbname=zav user=zav password=zav"): PostgreSQL.
#include "texterror.h"

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

namespace zavdb {

class DatabaseError : public zavcommon::TextError {
public:
    using TextError::TextError;
};

enum class Dialect { SQLite, PostgreSQL };

// Opens (adds) a connection under connectionName; throws DatabaseError with a
// Portuguese text naming the cause when it cannot be opened.
QSqlDatabase open(const QString& connectionText, const QString& connectionName);
Dialect dialectOf(const QSqlDatabase& db);
// A DATE column's value as either database gives it: PostgreSQL a date,
// SQLite the text it keeps ("YYYY-MM-DD", perhaps with a time). Invalid when
// it is neither.
QDate dateValue(const QVariant& value);
// The day of a DATE column, as an SQL expression over the column named, the
// one reading of "the invoice's day" in every statement: the ISO text
// "YYYY-MM-DD", which compares as days do on both databases. It is the day as
// written, in the time of whoever wrote it: SQLite keeps the text as written,
// perhaps with a time and its offset ("2026-12-09T23:30:00-03:00" is the 9th),
// and its DATE() would give the day in UTC (the 10th); so its first ten
// characters, as dateValue reads them. PostgreSQL's DATE is the day.
QString dayOf(Dialect dialect, QStringView column);

// Creates the demo's schema, in one transaction: the ERP's tables and the
// product's at `version` (0: the latest), the version recorded
// (migrations.h).
void createSchema(QSqlDatabase& db, int version = 0);

} // namespace zavdb
