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

class DatabaseError : public zavfiscal::TextError {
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

// Creates the demo's schema, in one transaction: the ERP's tables and the
// product's at `version` (0: the latest), the version recorded
// (migrations.h).
void createSchema(QSqlDatabase& db, int version = 0);

} // namespace zavdb
