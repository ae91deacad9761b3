#include "hostconfig.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// Every session value by its key, as written in the file ([sessao] Key=...)
// and on the command line (--Key value).
const QStringList kSessionKeys = {
    QStringLiteral("ModuFili"),   QStringLiteral("FiliProc"), QStringLiteral("FiliProcFat"),
    QStringLiteral("ModuloAtiv"), QStringLiteral("Operador"), QStringLiteral("WebURL"),
    QStringLiteral("WebPort"),    QStringLiteral("WebCA"),    QStringLiteral("WebProtocolo")};

bool parseBool(const QString& v, bool* ok) {
    const QString s = v.trimmed().toLower();
    *ok = true;
    if (s == QLatin1String("1") || s == QLatin1String("true") || s == QLatin1String("sim") ||
        s == QLatin1String("s"))
        return true;
    if (s == QLatin1String("0") || s == QLatin1String("false") || s == QLatin1String("nao") || s == u"não" ||
        s == QLatin1String("n"))
        return false;
    *ok = false;
    return false;
}

bool validBranch(const QString& v) {
    const QString s = v.trimmed();
    if (s.isEmpty() || s.size() > 4)
        return false;
    for (QChar c : s)
        if (!c.isLetterOrNumber() || c.unicode() > 127)
            return false;
    return true;
}

// base: the folder a relative file name is taken from (the configuration
// file's, or the working folder for the command line).
void apply(HostConfig& c, const QString& key, const QString& value, const QString& source,
           const QDir& base = QDir::current()) {
    auto bad = [&](const QString& why) {
        c.problems
            << QStringLiteral("Valor inválido para %1 em %2: \"%3\" (%4).").arg(key, source, value, why);
        c.badKeys.insert(key);
    };
    // Any value taken below replaces a bad one given before it.
    c.badKeys.remove(key);
    SessionValues& s = c.session;
    bool ok = false;
    if (key == QLatin1String("ModuFili")) {
        const bool b = parseBool(value, &ok);
        ok ? void(s.moduFili = b) : bad(QStringLiteral("use sim ou não"));
    } else if (key == QLatin1String("FiliProc")) {
        validBranch(value) ? void(s.filiProc = value.trimmed().toUpper())
                           : bad(QStringLiteral("até 4 letras ou dígitos"));
    } else if (key == QLatin1String("FiliProcFat")) {
        validBranch(value) ? void(s.filiProcFat = value.trimmed().toUpper())
                           : bad(QStringLiteral("até 4 letras ou dígitos"));
    } else if (key == QLatin1String("ModuloAtiv")) {
        const int m = value.trimmed().toInt(&ok);
        ok&& m >= 0 ? void(s.moduloAtiv = m) : bad(QStringLiteral("número do módulo"));
    } else if (key == QLatin1String("Operador")) {
        !value.trimmed().isEmpty() ? void(s.operador = value.trimmed())
                                   : bad(QStringLiteral("não pode ser vazio"));
    } else if (key == QLatin1String("WebURL")) {
        !value.trimmed().isEmpty() && !value.contains(QLatin1Char(' '))
            ? void(s.webURL = value.trimmed())
            : bad(QStringLiteral("nome ou endereço do servidor"));
    } else if (key == QLatin1String("WebPort")) {
        const int p = value.trimmed().toInt(&ok);
        ok&& p > 0 && p < 65536 ? void(s.webPort = p) : bad(QStringLiteral("porta de 1 a 65535"));
    } else if (key == QLatin1String("WebCA")) {
        const QString file = value.trimmed().isEmpty() ? QString() : base.absoluteFilePath(value.trimmed());
        const QFileInfo info(file);
        if (file.isEmpty() || (info.isFile() && info.isReadable()))
            s.webCaFile = file;
        else if (!info.exists())
            bad(QStringLiteral(
                    "o arquivo %1 não existe; é o arquivo PEM da autoridade certificadora do servidor")
                    .arg(file));
        else
            bad(QStringLiteral(
                    "o arquivo %1 não pode ser lido; é o arquivo PEM da autoridade certificadora do "
                    "servidor")
                    .arg(file));
    } else if (key == QLatin1String("WebProtocolo")) {
        const QString p = value.trimmed().toLower();
        p == QLatin1String("https") || p == QLatin1String("http")
            ? void(s.webPlainHttp = p == QLatin1String("http"))
            : bad(QStringLiteral("https, ou http só para um servidor na própria máquina"));
    }
}

// The values that say where the application server is and how it is trusted.
const QStringList kServerKeys = {QStringLiteral("WebURL"), QStringLiteral("WebPort"), QStringLiteral("WebCA"),
                                 QStringLiteral("WebProtocolo")};

} // namespace

bool HostConfig::serverSettingsFaulty() const {
    if (fileFault)
        return true;
    for (const QString& key : kServerKeys)
        if (badKeys.contains(key))
            return true;
    return false;
}

QString HostConfig::usage() {
    return QStringLiteral(
        "Uso: zav [opções]\n"
        "  --config ARQUIVO      arquivo de configuração (INI: [sessao], [banco], [pacotes])\n"
        "  --db CONEXAO          banco de dados: arquivo SQLite ou "
        "postgresql://usuario:senha@host:porta/banco\n"
        "  --package-dir PASTA   pasta dos pacotes de telas (padrão: a pasta do executável)\n"
        "  --open TELA           abre a tela ao iniciar (ZAV50000)\n"
        "  --screenshot ARQUIVO  grava uma imagem PNG da tela aberta e termina\n"
        "  --password-file ARQ   entra como o operador da sessão (--Operador) com a senha da primeira\n"
        "                        linha deste arquivo (modo 600), sem perguntar\n"
        "  --ModuFili sim|não --FiliProc FIL --FiliProcFat FIL --ModuloAtiv N\n"
        "  --Operador NOME --WebURL HOST --WebPort PORTA   valores da sessão\n"
        "  --WebCA ARQUIVO       autoridade certificadora que assina o certificado do servidor (PEM)\n"
        "  --WebProtocolo https|http   http só para um servidor na própria máquina\n"
        "Termina com 2 sem tela disponível, 3 quando a configuração do servidor de aplicação ou a\n"
        "entrada no sistema falham, 4 quando o banco de dados da estação não pode ser aberto.\n");
}

HostConfig HostConfig::fromArguments(const QStringList& arguments) {
    HostConfig c;
    c.packageDir = QCoreApplication::applicationDirPath();
    // The file first, then the command line over it.
    for (int i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("--config"))
            c.configFile = arguments[i + 1];
    if (!c.configFile.isEmpty()) {
        if (!QFileInfo::exists(c.configFile)) {
            c.problems << QStringLiteral("Arquivo de configuração não encontrado: %1.").arg(c.configFile);
            c.fileFault = true;
        } else {
            QSettings ini(c.configFile, QSettings::IniFormat);
            if (ini.status() != QSettings::NoError || !QFileInfo(c.configFile).isReadable()) {
                c.problems << QStringLiteral("Arquivo de configuração ilegível: %1.").arg(c.configFile);
                c.fileFault = true;
            }
            for (const QString& key : kSessionKeys) {
                const QString k = QStringLiteral("sessao/") + key;
                if (ini.contains(k))
                    apply(c, key, ini.value(k).toString(), c.configFile,
                          QFileInfo(c.configFile).absoluteDir());
            }
            if (ini.contains(QStringLiteral("banco/Conexao")))
                c.database = ini.value(QStringLiteral("banco/Conexao")).toString();
            if (ini.contains(QStringLiteral("pacotes/Pasta")))
                c.packageDir = ini.value(QStringLiteral("pacotes/Pasta")).toString();
        }
    }
    for (int i = 1; i < arguments.size(); ++i) {
        const QString a = arguments[i];
        auto next = [&]() -> QString {
            if (i + 1 >= arguments.size()) {
                c.problems << QStringLiteral("Falta o valor da opção %1.").arg(a);
                return {};
            }
            return arguments[++i];
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            c.help = true;
        else if (a == QLatin1String("--config"))
            next();
        else if (a == QLatin1String("--db"))
            c.database = next();
        else if (a == QLatin1String("--package-dir"))
            c.packageDir = next();
        else if (a == QLatin1String("--open"))
            c.open = next();
        else if (a == QLatin1String("--screenshot"))
            c.screenshot = next();
        else if (a == QLatin1String("--password-file"))
            c.passwordFile = next();
        else if (a.startsWith(QLatin1String("--")) && kSessionKeys.contains(a.mid(2))) {
            const QString v = next();
            if (!v.isNull())
                apply(c, a.mid(2), v, QStringLiteral("linha de comando"));
        } else if (a.startsWith(QLatin1String("-platform")) || a.startsWith(QLatin1String("-style"))) {
            ++i; // Qt's own options
        } else
            c.problems << QStringLiteral("Opção desconhecida: %1.").arg(a);
    }
    return c;
}
