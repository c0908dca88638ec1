#include "shared/configuration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "shared/file_io.hpp"
#include "shared/messages.hpp"

namespace crop {

namespace {

// One piece of a template line: `Unit` written `Repeat` times.
struct Piece {
    constexpr Piece(const char* text) : Unit(text) {}
    constexpr Piece(std::string_view unit, int repeat) : Unit(unit), Repeat(repeat) {}
    std::string_view Unit;
    int Repeat = 1;
};

constexpr Piece Blanks(int count) {
    return {" ", count};
}
constexpr Piece Asterisks(int count) {
    return {"*", count};
}
constexpr Piece Tab{"\t", 1};
constexpr Piece Blank{" ", 1};

struct TemplateRow {
    int Line;
    int OpeningBlanks;
    std::vector<Piece> Pieces;
};

// A row of variable flags: each code beside its "(F)". The TABs bring the
// flags to columns 16, 30, 44 and 58 only when each counts as one column.
std::vector<Piece> VariableRow(std::initializer_list<const char*> codes) {
    std::vector<Piece> pieces;
    int index = 0;
    for (const char* code : codes) {
        if (index == 1) {
            pieces.insert(pieces.end(), {Tab, Blank, Tab, Tab});
        } else if (index > 1) {
            pieces.insert(pieces.end(), {Tab, Tab, Tab, Blank});
        }
        pieces.insert(pieces.end(), {code, " - (F)"});
        ++index;
    }
    return pieces;
}

// The daily template, line by line. The directories' "??/" is split between two
// literals so that no compiler takes it for a trigraph.
std::vector<TemplateRow> DailyRows() {
    return {
        {1, 0, {}},
        {2,
         1,
         {"ARQUIVO DE ENTRADA DE DADOS PARA O CALCULO DAS MEDIAS DE VARIAVEIS DE SUPERFICIE E "
          "NIVEL"}},
        {3, 0, {}},
        {4, 1, {Asterisks(120)}},
        {5,
         2,
         {"IMPORTANTE : NAO ALTERE OS ESPACAMENTOS NEM PULE OU APAGUE ALGUMA LINHA. SUBSTITUA "
          "APENAS O CONTEUDO ENTRE PARENTESES."}},
        {6,
         15,
         {"O LIMITE DE CARACTERES PERMITIDOS E O ESPACO ENTRE OS PARENTESES ORIGINALMENTE "
          "DEIXADOS NESTE ARQUIVO."}},
        {7, 1, {Asterisks(120)}},
        {8, 0, {}},
        {9,
         1,
         {"DICA : ANTES DE EDITAR ESSE ARQUIVO APERTE A TECLA INSERT PARA NAO ALTERAR O "
          "ESPACAMENTO"}},
        {10,
         1,
         {"OBS .: ENTENDA-SE POR T, TRUE, F, FALSE, YYYYMMDDHH, DATA NO FORMATO ANO MES DIA E "
          "HORA"}},
        {11, 0, {}},
        {12, 1, {"1) DIRETORIOS"}},
        {13,
         5,
         {"RODADA - VARIAVEIS 2D E 3D", Blanks(2),
          "*A200* : (/stornext/online18/usuario/Rodadas/Kav_ModeloCI/??km/RCP??"
          "/timeslice/binctl",
          Blanks(125), ")"}},
        {14,
         5,
         {"DADOS DIARIOS", Blanks(15),
          "*A200* : (/stornext/online18/usuario/Rec_Diario/Kav_ModeloCI/??km/RCP??"
          "/timeslice",
          Blanks(129), ")"}},
        {15, 0, {}},
        {16, 1, {"2) INFORMACOES DA RODADA"}},
        {17, 5, {"PONTOS EM X (IM)", Blanks(14), "*I5* : (00260)"}},
        {18, 5, {"PONTOS EM Y (JM)", Blanks(14), "*I5* : (00190)"}},
        {19, 5, {"LAT E LON INICIAIS (C/SINAL)*F8.3* : ( -27.000) / ( -53.500)"}},
        {20, 5, {"CALENDARIO GREGORIANO", Blanks(9), "*L1* : (F)"}},
        {21, 5, {"CALENDARIO 360 DIAS", Blanks(11), "*L1* : (T)"}},
        {22, 5, {"DATA INICIAL", Blanks(17), "*A10* : (YYYYMMDDHH)"}},
        {23, 5, {"ROTULO DA SAIDA", Blanks(14), "*A50* : (Kav_ModeloCI_??km", Blanks(33), ")"}},
        {24, 5, {"VALOR DO UNDEF", Blanks(13), "*F13.3* : (-9999.0000000)"}},
        {25, 0, {}},
        {26, 1, {"3) INFORMACOES DAS EXTRACOES"}},
        {27, 5, {"DATA INICIAL", Blanks(18), "*I8* : (YYYYMMDD)"}},
        {28, 5, {"DATA FINAL", Blanks(20), "*I8* : (YYYYMMDD)"}},
        {29, 5, {"PONTO INICIAL E FINAL EM X", Blanks(4), "*I5* : (00001) / (00260)"}},
        {30, 5, {"PONTO INICIAL E FINAL EM Y", Blanks(4), "*I5* : (00001) / (00190)"}},
        {31, 5, {"ROTULO DA SAIDA", Blanks(14), "*A50* : (Kav_ModeloCI_??km", Blanks(33), ")"}},
        {32, 0, {}},
        {33, 1, {"4) EXTRAIR DADO DIARIO DAS SEGUINTES VARIAVIES"}},
        {34, 4, {"A) TODAS"}},
        {35, 7, {"SUPERFICIE", Blanks(17), "*L1*", Blanks(2), ": (F)"}},
        {36, 7, {"NIVEL", Blanks(22), "*L1*", Blanks(2), ": (F)"}},
        {37, 0, {}},
        {38, 4, {"B) ESPECIFICAS"}},
        {39, 0, {}},
        {40, 7, VariableRow({"PSLM", "PSLC", "TP2M", "MXTP"})},
        {41, 7, VariableRow({"MNTP", "DP2M", "U10M", "V10M"})},
        {42, 7, VariableRow({"U100", "V100", "PREC", "PRCV"})},
        {43, 7, VariableRow({"PRGE", "NEVE", "CLSF", "CSSF"})},
        {44, 7, VariableRow({"GHFL", "TSFC", "TGSC", "TGRZ"})},
        {45, 7, VariableRow({"USSL", "UZRS", "SMAV", "RNOF"})},
        {46, 7, VariableRow({"RNSG", "EVPP", "LWNV", "MDNV"})},
        {47, 7, VariableRow({"HINV", "OCIS", "OLIS", "OCES"})},
        {48, 7, VariableRow({"OLES", "ROCE", "ROLE", "ALBE"})},
        {49, 7, VariableRow({"CAPE", "AGPL"})},
        {50, 0, {}},
        {51, 7, VariableRow({"ZGEO", "UVEL", "VVEL", "TEMP"})},
        {52, 7, VariableRow({"UMRL", "OMEG", "UMES"})},
        {53, 0, {}},
        {54, 1, {"5) NIVEIS"}},
        {55, 4, {"A) TODOS", Blanks(22), "*L1*", Blanks(2), ": (F)"}},
        {56, 0, {}},
        {57, 4, {"B) ESPECIFICOS"}},
        {58, 0, {}},
        {59,
         7,
         {"1000 - (F)", Tab, Blanks(2), Tab, Blank, "925 - (F)", Tab, Blank, Tab, Blank, Tab,
          "850 - (F)", Tab, Tab, Tab, Tab, Blank, "750 - (F)"}},
        {60,
         8,
         {"650 - (F)", Tab, Blanks(2), Tab, Blank, "500 - (F)", Tab, Tab, Blank, Tab, Blank,
          "350 - (F)", Tab, Tab, Tab, Tab, Blank, "300 - (F)"}},
        {61, 8, {"250 - (F)", Tab, Blanks(2), Tab, Blank, "200 - (F)"}},
        {62, 0, {}},
        {63, 1, {"6) SEPARAR ARQUIVOS POR VARIAVEL *L1* : (T)"}},
    };
}

// The monthly template differs from the daily one in these lines' text only;
// the values in its parentheses read the same.
std::vector<TemplateRow> MonthlyRows() {
    return {
        {14,
         5,
         {"DADOS MENSAIS", Blanks(15),
          "*A200* : (/stornext/online18/usuario/Rec_Mensal/Kav_ModeloCI/??km/RCP??"
          "/timeslice",
          Blanks(129), ")"}},
        {19, 5, {"LAT E LON INICIAIS (C/SINAL)*F8.3* : (-27.0000) / (-53.5000)"}},
        {24, 5, {"VALOR DO UNDEF", Blanks(13), "*F13.3* : (-00009999.000)"}},
        {33, 1, {"4) EXTRAIR DADO MENSAL DAS SEGUINTES VARIAVIES"}},
    };
}

// Where a field stands: after `Gap` columns following the end of the field
// before it on the same line (for the first, after `Gap` columns of the line).
// The target's type gives the kind of field: text, integer, real or flag.
using FieldTarget = std::variant<std::string*, int32_t*, float*, bool*>;

struct LayoutField {
    std::size_t Gap;
    std::size_t Width;
    FieldTarget Target;
};

struct LayoutLine {
    int Line;
    std::vector<LayoutField> Fields;
};

// A row of single-column flags at columns 16, 30, 44 and 58.
std::vector<LayoutField> FlagRow(bool* first, int count) {
    std::vector<LayoutField> fields;
    for (int k = 0; k < count; ++k) {
        fields.push_back({k == 0 ? std::size_t{15} : std::size_t{13}, 1, first + k});
    }
    return fields;
}

// The lines that carry values, in file order, with the fields of `config`
// they fill. No other line or column is read.
std::vector<LayoutLine> InputFileLayout(RunConfig& config) {
    bool* variables = config.VariableSelected.data();
    bool* levels = config.LevelSelected.data();
    RunStartTime& start = config.RunStart;
    CropWindow& crop = config.Crop;
    return {
        {13, {{43, 200, &config.RunDirectory}}},
        {14, {{43, 200, &config.OutputDirectory}}},
        {17, {{43, 5, &config.PointsX}}},
        {18, {{43, 5, &config.PointsY}}},
        {19, {{43, 8, &config.FirstLatitude}, {5, 8, &config.FirstLongitude}}},
        {20, {{43, 1, &config.GregorianCalendar}}},
        {21, {{43, 1, &config.Calendar360}}},
        {22, {{43, 4, &start.Year}, {0, 2, &start.Month}, {0, 2, &start.Day}, {0, 2, &start.Hour}}},
        {23, {{43, 50, &config.RunLabel}}},
        {24, {{43, 13, &config.UndefValue}}},
        {27,
         {{43, 4, &config.StartDate.Year},
          {0, 2, &config.StartDate.Month},
          {0, 2, &config.StartDate.Day}}},
        {28,
         {{43, 4, &config.EndDate.Year},
          {0, 2, &config.EndDate.Month},
          {0, 2, &config.EndDate.Day}}},
        {29, {{43, 5, &crop.CropFirstX}, {5, 5, &crop.CropLastX}}},
        {30, {{43, 5, &crop.CropFirstY}, {5, 5, &crop.CropLastY}}},
        {31, {{43, 50, &config.OutputLabel}}},
        {35, {{43, 1, &config.AllSurfaceVariables}}},
        {36, {{43, 1, &config.AllLevelVariables}}},
        {40, FlagRow(variables + 0, 4)},
        {41, FlagRow(variables + 4, 4)},
        {42, FlagRow(variables + 8, 4)},
        {43, FlagRow(variables + 12, 4)},
        {44, FlagRow(variables + 16, 4)},
        {45, FlagRow(variables + 20, 4)},
        {46, FlagRow(variables + 24, 4)},
        {47, FlagRow(variables + 28, 4)},
        {48, FlagRow(variables + 32, 4)},
        {49, FlagRow(variables + 36, 2)},
        {51, FlagRow(variables + 38, 4)},
        {52, FlagRow(variables + 42, 3)},
        {55, {{43, 1, &config.AllLevels}}},
        {59, FlagRow(levels + 0, 4)},
        {60, FlagRow(levels + 4, 4)},
        {61, FlagRow(levels + 8, 2)},
        {63, {{42, 1, &config.SplitByVariable}}},
    };
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsSign(char c) {
    return c == '+' || c == '-';
}

// The offending byte as a reader sees it: printable ones as they stand.
std::string Quoted(char c) {
    if (c == '\t') {
        return "'\\t'";
    }
    if (c == '\r') {
        return "'\\r'";
    }
    if (c > ' ' && c <= '~') {
        return std::string("'") + c + "'";
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "'\\x%02X'", static_cast<unsigned char>(c));
    return hex;
}

std::string CannotStand(char c, std::string_view kind) {
    return Quoted(c) + " cannot stand in " + std::string(kind) + " field";
}

std::string Lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// Closes the descriptor on every path out of the read.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// The bytes of the file up to and including its 63rd line feed (or all of it
// when it has fewer): what follows is never read.
std::string ReadLeadingLines(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        throw FatalError("open of", path, "the name holds a NUL byte");
    }
    // Non-blocking, so that a FIFO of that name is refused instead of waited on.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) {
        ThrowSystemError("open of", path, errno);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        ThrowSystemError("open of", path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        ThrowSystemError("open of", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    std::string bytes;
    try {
        int lineFeeds = 0;
        std::vector<char> chunk(65536);
        while (lineFeeds < InputFileLines) {
            const ssize_t got = ::read(file.Get(), chunk.data(), chunk.size());
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                ThrowSystemError("read of", path, errno);
            }
            if (got == 0) {
                break;
            }
            bytes.append(chunk.data(), static_cast<std::size_t>(got));
            lineFeeds += static_cast<int>(std::count(chunk.data(), chunk.data() + got, '\n'));
        }
    } catch (const std::bad_alloc&) {
        throw FatalError("read of", path, "not enough memory for the file");
    }
    if (::close(file.Release()) != 0) {
        ThrowSystemError("close of", path, errno);
    }
    return bytes;
}

std::string Location(int line, std::size_t start, std::size_t width) {
    std::string where = "line " + std::to_string(line) + ", ";
    if (width == 1) {
        return where + "column " + std::to_string(start + 1);
    }
    return where + "columns " + std::to_string(start + 1) + "-" + std::to_string(start + width);
}

// Converts the fields of one line; each field after the first starts its gap
// where the field before it actually ended, so a comma that shortens a field
// moves the later ones left.
void ReadLineFields(std::string_view text, const LayoutLine& layout, const std::string& path) {
    std::size_t position = 0;
    for (const LayoutField& field : layout.Fields) {
        const std::size_t start = position + field.Gap;
        // Columns past the end of a short line read as blanks.
        std::string columns(text.substr(std::min(start, text.size()), field.Width));
        columns.resize(field.Width, ' ');
        const std::size_t used = std::visit(
            [&](auto* target) -> std::size_t {
                using Target = std::remove_pointer_t<decltype(target)>;
                if constexpr (std::is_same_v<Target, std::string>) {
                    *target = columns;
                    return field.Width;
                } else {
                    FieldValue<Target> value;
                    if constexpr (std::is_same_v<Target, int32_t>) {
                        value = ConvertInteger(columns);
                    } else if constexpr (std::is_same_v<Target, float>) {
                        value = ConvertReal(columns);
                    } else {
                        value = ConvertFlag(columns);
                    }
                    if (!value.Ok()) {
                        throw FatalError(
                            "read of", path,
                            Location(layout.Line, start, field.Width) + ": " + value.Error);
                    }
                    *target = value.Value;
                    return value.Columns;
                }
            },
            field.Target);
        position = start + used;
    }
}

// The bytes of a real field that count: all but its blanks, up to a comma.
struct RealBytes {
    std::string Text;
    std::size_t Columns;  // the columns they took, the comma included
};

RealBytes CountedBytes(std::string_view field) {
    RealBytes bytes{{}, field.size()};
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == ',') {
            bytes.Columns = i + 1;
            break;
        }
        if (field[i] != ' ') {
            bytes.Text += field[i];
        }
    }
    return bytes;
}

// An infinity or a NaN written as a word, in any case.
std::optional<float> NamedReal(std::string_view text) {
    const std::string word = Lowercase(text);
    if (word == "inf" || word == "infinity") {
        return std::numeric_limits<float>::infinity();
    }
    if (word == "nan") {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return std::nullopt;
}

// The digits of a real before its exponent, and how many of them follow its
// last decimal point.
struct Mantissa {
    std::string Digits;
    bool Point = false;
    int64_t FractionDigits = 0;
    std::size_t Length = 0;  // the bytes it took, digits and points
};

Mantissa ReadMantissa(std::string_view text) {
    Mantissa mantissa;
    for (; mantissa.Length < text.size(); ++mantissa.Length) {
        const char c = text[mantissa.Length];
        if (c == '.') {
            mantissa.Point = true;
            mantissa.FractionDigits = 0;
        } else if (IsDigit(c)) {
            mantissa.Digits += c;
            mantissa.FractionDigits += mantissa.Point ? 1 : 0;
        } else {
            break;
        }
    }
    return mantissa;
}

// The exponent that follows a mantissa: E, e, D or d, or a sign alone, then
// digits. `text` holds at least its first byte.
FieldValue<int64_t> ReadExponent(std::string_view text) {
    FieldValue<int64_t> result;
    const char marker = text.front();
    if (marker == 'E' || marker == 'e' || marker == 'D' || marker == 'd') {
        text.remove_prefix(1);
    } else if (!IsSign(marker)) {
        result.Error = CannotStand(marker, "a real");
        return result;
    }
    bool negative = false;
    if (!text.empty() && IsSign(text.front())) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        result.Error = "the exponent has no digits";
        return result;
    }
    // Saturated: far beyond it every float is infinity or zero anyway.
    constexpr int64_t ExponentCap = 1'000'000'000'000'000;
    int64_t exponent = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            result.Error = CannotStand(c, "a real");
            return result;
        }
        exponent = std::min(exponent * 10 + (c - '0'), ExponentCap);
    }
    result.Value = negative ? -exponent : exponent;
    return result;
}

// The float nearest to the mantissa's digits scaled by the exponent: an exact
// decimal text that strtof rounds once, correctly; no intermediate double
// could round it twice.
float NearestFloat(bool negative, const Mantissa& mantissa, int64_t exponent) {
    const int64_t scale =
        exponent - (mantissa.Point ? mantissa.FractionDigits : int64_t{ImpliedDecimals});
    const std::string canonical =
        (negative ? "-" : "") + mantissa.Digits + "e" + std::to_string(scale);
    return std::strtof(canonical.c_str(), nullptr);
}

}  // namespace

FieldValue<int32_t> ConvertInteger(std::string_view field) {
    FieldValue<int32_t> result;
    result.Columns = field.size();
    constexpr int64_t Limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    bool negative = false;
    bool signSeen = false;
    bool digitSeen = false;
    int64_t magnitude = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == ' ') {
            continue;
        }
        if (c == ',') {
            result.Columns = i + 1;
            break;
        }
        if (IsSign(c) && !signSeen && !digitSeen) {
            signSeen = true;
            negative = c == '-';
        } else if (IsDigit(c)) {
            digitSeen = true;
            magnitude = magnitude * 10 + (c - '0');
            if (magnitude > Limit) {
                result.Error = "the value exceeds the 32-bit integer range";
                return result;
            }
        } else {
            result.Error = CannotStand(c, "an integer");
            return result;
        }
    }
    if (!negative && magnitude == Limit) {
        result.Error = "the value exceeds the 32-bit integer range";
        return result;
    }
    result.Value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return result;
}

FieldValue<float> ConvertReal(std::string_view field) {
    FieldValue<float> result;
    const RealBytes bytes = CountedBytes(field);
    result.Columns = bytes.Columns;
    std::string_view text = bytes.Text;
    bool negative = false;
    if (!text.empty() && IsSign(text.front())) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (const std::optional<float> named = NamedReal(text)) {
        result.Value = negative ? -*named : *named;
        return result;
    }
    const Mantissa mantissa = ReadMantissa(text);
    text.remove_prefix(mantissa.Length);
    int64_t exponent = 0;
    if (!text.empty()) {
        // An exponent scales digits; without any it has nothing to stand on.
        if (mantissa.Digits.empty()) {
            result.Error = CannotStand(text.front(), "a real");
            return result;
        }
        const FieldValue<int64_t> read = ReadExponent(text);
        if (!read.Ok()) {
            result.Error = read.Error;
            return result;
        }
        exponent = read.Value;
    }
    if (mantissa.Digits.empty()) {
        result.Value = negative ? -0.0f : 0.0f;
        return result;
    }
    result.Value = NearestFloat(negative, mantissa, exponent);
    return result;
}

FieldValue<bool> ConvertFlag(std::string_view field) {
    FieldValue<bool> result;
    result.Columns = 1;
    const char c = field.empty() ? ' ' : field.front();
    if (c == 'T' || c == 't') {
        result.Value = true;
    } else if (c == 'F' || c == 'f' || c == ' ' || c == ',') {
        result.Value = false;
    } else {
        result.Error = CannotStand(c, "a flag");
    }
    return result;
}

bool InputFileExists(const std::string& path) {
    // The entry itself, not what it names: a dangling link or an unreadable
    // file still stands in the way of the template.
    return EntryExists(path);
}

std::string InputFileTemplate(TemplateVariant variant) {
    std::vector<TemplateRow> rows = DailyRows();
    if (variant == TemplateVariant::Monthly) {
        for (TemplateRow& row : MonthlyRows()) {
            rows[static_cast<std::size_t>(row.Line - 1)] = std::move(row);
        }
    }
    std::string text;
    for (const TemplateRow& row : rows) {
        text.append(static_cast<std::size_t>(row.OpeningBlanks), ' ');
        for (const Piece& piece : row.Pieces) {
            for (int k = 0; k < piece.Repeat; ++k) {
                text += piece.Unit;
            }
        }
        text += '\n';
    }
    return text;
}

bool WriteInputTemplate(TemplateVariant variant, std::ostream& out, const std::string& path) {
    // The notice comes first: it stands also when the file cannot be created.
    PrintMessage(out, text::TemplateNotice);
    if (!WriteNewFile(path, [&](OutputFile& file) { file.Write(InputFileTemplate(variant)); })) {
        out << "\n   " << text::TemplateCreateError << '\n';
        return false;
    }
    return true;
}

void ReadRunConfig(const std::string& path, RunConfig& config) {
    ParseRunConfig(ReadLeadingLines(path), path, config);
}

void ParseRunConfig(std::string_view bytes, const std::string& path, RunConfig& config) {
    const std::vector<LayoutLine> layout = InputFileLayout(config);
    auto next = layout.begin();
    std::size_t lineStart = 0;
    for (int line = 1; line <= InputFileLines; ++line) {
        // A last line without a line feed counts when it holds a byte.
        if (lineStart >= bytes.size()) {
            throw FatalError("read of", path, "the file ends before line " + std::to_string(line));
        }
        std::size_t lineEnd = bytes.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = bytes.size();
        }
        const std::string_view text(bytes.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (next != layout.end() && next->Line == line) {
            ReadLineFields(text, *next, path);
            ++next;
        }
    }
}

}  // namespace crop
