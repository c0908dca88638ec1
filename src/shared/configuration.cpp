#include "shared/configuration.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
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

// The rows of flags that select variables and levels: four a row from
// `FirstLine` on, at columns 16, 30, 44 and 58.
struct FlagRows {
    int FirstLine;
    int First;  // index of the first flag in its selection array
    int Count;
};
constexpr int FlagsPerRow = 4;
constexpr FlagRows SurfaceVariableRows{40, 0, SurfaceVariableTotal};
constexpr FlagRows LevelVariableRows{51, SurfaceVariableTotal,
                                     VariableCount - SurfaceVariableTotal};
constexpr FlagRows LevelRows{59, 0, LevelTotal};

int RowCount(const FlagRows& rows) {
    return (rows.Count + FlagsPerRow - 1) / FlagsPerRow;
}

// The flags of row `row` (from 0): their first index and how many.
std::pair<int, int> RowFlags(const FlagRows& rows, int row) {
    const int first = row * FlagsPerRow;
    return {rows.First + first, std::min(FlagsPerRow, rows.Count - first)};
}

// The template's rows of variable flags: each code of the catalogue beside its
// "(F)". The TABs bring the flags to their columns only when each counts as one.
std::vector<TemplateRow> VariableFlagRows(const FlagRows& rows) {
    std::vector<TemplateRow> lines;
    for (int row = 0; row < RowCount(rows); ++row) {
        const auto [first, count] = RowFlags(rows, row);
        std::vector<Piece> pieces;
        for (int k = 0; k < count; ++k) {
            const VariableEntry& variable = Variable(first + k + 1);
            if (k == 1) {
                pieces.insert(pieces.end(), {Tab, Blank, Tab, Tab});
            } else if (k > 1) {
                pieces.insert(pieces.end(), {Tab, Tab, Tab, Blank});
            }
            pieces.insert(pieces.end(), {{variable.Code, 1}, " - (F)"});
        }
        lines.push_back({rows.FirstLine + row, 7, std::move(pieces)});
    }
    return lines;
}

// Lines 1-11: the title and how to edit the file.
std::vector<TemplateRow> HeadingRows() {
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
    };
}

// Lines 12-31: the directories, the run and the extraction. The directories'
// "??/" is split between two literals so that no compiler takes it for a trigraph.
std::vector<TemplateRow> RunRows() {
    return {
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
    };
}

void Append(std::vector<TemplateRow>& rows, std::vector<TemplateRow> more) {
    std::move(more.begin(), more.end(), std::back_inserter(rows));
}

// Lines 32-52: the variables to extract, all of a kind or one by one.
std::vector<TemplateRow> VariableRows() {
    std::vector<TemplateRow> rows{
        {32, 0, {}},
        {33, 1, {"4) EXTRAIR DADO DIARIO DAS SEGUINTES VARIAVIES"}},
        {34, 4, {"A) TODAS"}},
        {35, 7, {"SUPERFICIE", Blanks(17), "*L1*", Blanks(2), ": (F)"}},
        {36, 7, {"NIVEL", Blanks(22), "*L1*", Blanks(2), ": (F)"}},
        {37, 0, {}},
        {38, 4, {"B) ESPECIFICAS"}},
        {39, 0, {}},
    };
    Append(rows, VariableFlagRows(SurfaceVariableRows));
    rows.push_back({50, 0, {}});
    Append(rows, VariableFlagRows(LevelVariableRows));
    return rows;
}

// Lines 53-63: the levels, all or one by one, and the split by variable.
std::vector<TemplateRow> LevelAndSplitRows() {
    return {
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

// The daily template, line by line.
std::vector<TemplateRow> DailyRows() {
    std::vector<TemplateRow> rows = HeadingRows();
    Append(rows, RunRows());
    Append(rows, VariableRows());
    Append(rows, LevelAndSplitRows());
    return rows;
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
// The target's type gives the kind of field: text, integer, real or flag. The
// reader lays out a RunConfig to fill it, the writer a const one to take its
// values.
template <typename Config>
struct LayoutField {
    template <typename T>
    using Member = std::conditional_t<std::is_const_v<Config>, const T, T>*;
    std::size_t Gap;
    std::size_t Width;
    std::variant<Member<std::string>, Member<int32_t>, Member<float>, Member<bool>> Target;
};

template <typename Config>
struct LayoutLine {
    int Line;
    std::vector<LayoutField<Config>> Fields;
};

// The lines of `rows`, each with its single-column flags of `flags`.
template <typename Config, typename Flag>
void AppendFlagLines(std::vector<LayoutLine<Config>>& layout, const FlagRows& rows, Flag* flags) {
    for (int row = 0; row < RowCount(rows); ++row) {
        const auto [first, count] = RowFlags(rows, row);
        LayoutLine<Config> line{rows.FirstLine + row, {}};
        for (int k = 0; k < count; ++k) {
            const std::size_t gap = k == 0 ? 15 : 13;
            line.Fields.push_back({gap, 1, flags + first + k});
        }
        layout.push_back(std::move(line));
    }
}

// The lines that carry values, in file order, with the fields of `config`
// they hold. No other line or column is read or written.
template <typename Config>
std::vector<LayoutLine<Config>> InputFileLayout(Config& config) {
    auto& start = config.RunStart;
    auto& crop = config.Crop;
    std::vector<LayoutLine<Config>> layout{
        {13, {{43, DirectoryColumns, &config.RunDirectory}}},
        {14, {{43, DirectoryColumns, &config.OutputDirectory}}},
        {17, {{43, 5, &config.PointsX}}},
        {18, {{43, 5, &config.PointsY}}},
        {19,
         {{43, DegreesColumns, &config.FirstLatitude},
          {5, DegreesColumns, &config.FirstLongitude}}},
        {20, {{43, 1, &config.GregorianCalendar}}},
        {21, {{43, 1, &config.Calendar360}}},
        {22, {{43, 4, &start.Year}, {0, 2, &start.Month}, {0, 2, &start.Day}, {0, 2, &start.Hour}}},
        {23, {{43, LabelColumns, &config.RunLabel}}},
        {24, {{43, UndefColumns, &config.UndefValue}}},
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
        {31, {{43, LabelColumns, &config.OutputLabel}}},
        {35, {{43, 1, &config.AllSurfaceVariables}}},
        {36, {{43, 1, &config.AllLevelVariables}}},
    };
    AppendFlagLines(layout, SurfaceVariableRows, config.VariableSelected.data());
    AppendFlagLines(layout, LevelVariableRows, config.VariableSelected.data());
    layout.push_back({55, {{43, 1, &config.AllLevels}}});
    AppendFlagLines(layout, LevelRows, config.LevelSelected.data());
    layout.push_back({63, {{42, 1, &config.SplitByVariable}}});
    return layout;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsSign(char c) {
    return c == '+' || c == '-';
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

// The most columns of one line that the reader looks at: the rest of a line
// is never read, so it is never kept either.
std::size_t ColumnsRead() {
    RunConfig unused;
    std::size_t widest = 0;
    for (const LayoutLine<RunConfig>& line : InputFileLayout(unused)) {
        std::size_t end = 0;
        for (const LayoutField<RunConfig>& field : line.Fields) {
            end += field.Gap + field.Width;
        }
        widest = std::max(widest, end);
    }
    return widest;
}

// The file's lines up to and including its 63rd line feed (or all of them
// when it has fewer), each cut after ColumnsRead columns: what follows is
// never read, and a file without line feeds takes no more memory than one
// line.
std::string ReadLeadingLines(const std::string& path) {
    int refusal = 0;
    std::optional<InputFile> file = InputFile::OpenExisting(path, &refusal);
    if (!file) {
        ThrowSystemError(text::OpenOperation, path, refusal);
    }
    const std::size_t kept = ColumnsRead();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(InputFileLines) * (kept + 1));
    std::vector<char> chunk(65536);
    int lineFeeds = 0;
    std::size_t column = 0;
    while (lineFeeds < InputFileLines) {
        std::string_view rest(chunk.data(), file->ReadOn(chunk));
        if (rest.empty()) {
            break;
        }
        while (!rest.empty() && lineFeeds < InputFileLines) {
            const std::size_t feed = rest.find('\n');
            const std::string_view piece = rest.substr(0, feed);
            if (column < kept) {
                bytes.append(piece.substr(0, kept - column));
            }
            column += piece.size();
            if (feed == std::string_view::npos) {
                break;
            }
            bytes += '\n';
            ++lineFeeds;
            column = 0;
            rest.remove_prefix(feed + 1);
        }
    }
    file->Close();
    return bytes;
}

// Converts the fields of one line; each field after the first starts its gap
// where the field before it actually ended, so a comma that shortens a field
// moves the later ones left.
void ReadLineFields(std::string_view text, const LayoutLine<RunConfig>& layout,
                    const std::string& path) {
    std::size_t position = 0;
    for (const LayoutField<RunConfig>& field : layout.Fields) {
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
                            text::ReadOperation, path,
                            text::FieldReason(layout.Line, start, field.Width, value.Error));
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
        result.Error = text::CannotStandFault(marker, text::RealFieldKind);
        return result;
    }
    bool negative = false;
    if (!text.empty() && IsSign(text.front())) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        result.Error = text::ExponentDigitsFault;
        return result;
    }
    // Saturated: far beyond it every float is infinity or zero anyway.
    constexpr int64_t ExponentCap = 1'000'000'000'000'000;
    int64_t exponent = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            result.Error = text::CannotStandFault(c, text::RealFieldKind);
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

bool SameReal(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// `value` zero-filled to `width` columns, a minus sign first; none when it
// does not fit.
std::optional<std::string> ZeroFilled(int32_t value, std::size_t width) {
    const std::size_t sign = value < 0 ? 1 : 0;
    const std::string digits = std::to_string(value < 0 ? -int64_t{value} : int64_t{value});
    if (sign + digits.size() > width) {
        return std::nullopt;
    }
    return std::string(sign, '-') + std::string(width - sign - digits.size(), '0') + digits;
}

// The text of a field's value; none when no text of its width holds it.
std::optional<std::string> FieldText(const LayoutField<const RunConfig>& field,
                                     const RealForm& realForm) {
    return std::visit(
        [&](const auto* target) -> std::optional<std::string> {
            using Target = std::remove_cv_t<std::remove_pointer_t<decltype(target)>>;
            if constexpr (std::is_same_v<Target, std::string>) {
                return *target;
            } else if constexpr (std::is_same_v<Target, int32_t>) {
                return ZeroFilled(*target, field.Width);
            } else if constexpr (std::is_same_v<Target, float>) {
                return realForm ? realForm(*target, field.Width)
                                : ReadBackRealText(*target, field.Width);
            } else {
                return std::string(*target ? "T" : "F");
            }
        },
        field.Target);
}

// Writes the fields of one line into `text`, each in its whole width: a
// shorter value is padded with blanks.
void WriteLineFields(std::string& text, const LayoutLine<const RunConfig>& layout,
                     const RealForm& realForm) {
    std::size_t position = 0;
    for (const LayoutField<const RunConfig>& field : layout.Fields) {
        const std::size_t start = position + field.Gap;
        const std::optional<std::string> value = FieldText(field, realForm);
        const auto fault = [&](std::string_view what) {
            return text::FieldReason(layout.Line, start, field.Width, what);
        };
        if (!value || value->size() > field.Width) {
            throw std::invalid_argument(fault("the value does not fit its field"));
        }
        if (value->find('\n') != std::string::npos) {
            throw std::invalid_argument(fault("a line feed cannot stand in a field"));
        }
        if (start + field.Width > text.size()) {
            throw std::logic_error(fault("the field lies beyond its template line"));
        }
        text.replace(start, field.Width, *value + std::string(field.Width - value->size(), ' '));
        position = start + field.Width;
    }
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
                result.Error = text::IntegerRangeFault;
                return result;
            }
        } else {
            result.Error = text::CannotStandFault(c, text::IntegerFieldKind);
            return result;
        }
    }
    if (!negative && magnitude == Limit) {
        result.Error = text::IntegerRangeFault;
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
            result.Error = text::CannotStandFault(text.front(), text::RealFieldKind);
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
        result.Error = text::CannotStandFault(c, text::FlagFieldKind);
    }
    return result;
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
        out << text::TemplateCreateErrorReport();
        return false;
    }
    return true;
}

void ReadRunConfig(const std::string& path, RunConfig& config) {
    ParseRunConfig(ReadLeadingLines(path), path, config);
}

void ParseRunConfig(std::string_view bytes, const std::string& path, RunConfig& config) {
    const std::vector<LayoutLine<RunConfig>> layout = InputFileLayout(config);
    auto next = layout.begin();
    std::size_t lineStart = 0;
    for (int line = 1; line <= InputFileLines; ++line) {
        // A last line without a line feed counts when it holds a byte.
        if (lineStart >= bytes.size()) {
            throw FatalError(text::ReadOperation, path, text::EarlyEndReason(line));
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

std::optional<std::string> ReadBackRealText(float value, std::size_t width) {
    std::vector<std::string> candidates;
    if (std::isnan(value)) {
        candidates.emplace_back("NAN");
    } else if (std::isinf(value)) {
        candidates.emplace_back(value < 0 ? "-INF" : "INF");
    } else {
        char text[512];
        for (int precision = 12; precision >= 0; --precision) {
            std::snprintf(text, sizeof text, "%#.*f", precision, static_cast<double>(value));
            candidates.emplace_back(text);
        }
        for (int precision = 8; precision >= 0; --precision) {
            std::snprintf(text, sizeof text, "%#.*E", precision, static_cast<double>(value));
            candidates.emplace_back(text);
        }
    }
    for (const std::string& candidate : candidates) {
        if (candidate.size() > width) {
            continue;
        }
        const std::string field = std::string(width - candidate.size(), ' ') + candidate;
        const FieldValue<float> read = ConvertReal(field);
        if (read.Ok() && SameReal(read.Value, value)) {
            return field;
        }
    }
    return std::nullopt;
}

std::string FilledInputFile(TemplateVariant variant, const RunConfig& config,
                            const RealForm& realForm) {
    const std::string blank = InputFileTemplate(variant);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < blank.size();) {
        const std::size_t end = blank.find('\n', start);
        lines.push_back(blank.substr(start, end - start));
        start = end + 1;
    }
    for (const LayoutLine<const RunConfig>& line : InputFileLayout(config)) {
        WriteLineFields(lines.at(static_cast<std::size_t>(line.Line - 1)), line, realForm);
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace crop
