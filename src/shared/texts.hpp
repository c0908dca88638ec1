// Every text the two programs print: on standard output their messages,
// notices and summary; on standard error the operations and reasons of their
// fatal stops; and the comment line of the monthly descriptors. A change of
// wording is one edit here. A text that carries values is composed by its
// function below. The layout around a text belongs to the code that prints
// it: the indents and empty lines of a message or a summary line, and the
// "PROGRAM: OPERATION 'FILE': REASON" of a stop (messages.hpp), except where
// a text's own layout is part of it (the template creation and the mask
// errors). The name of what a size or an allocation stop is about (a working
// array, the grid, the output record), its FILE, stands where that is sized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crop {

// The two summary texts in which the daily and monthly programs differ.
struct SummaryTexts {
    std::string_view Title;
    std::string_view Progress;
};

inline constexpr SummaryTexts DailySummaryTexts{
    "// RESUMO DA EXTRACAO DE DADOS DIARIOS //",
    "GERANDO DADOS DIARIOS. VERIFIQUE A SAIDA ...",
};
inline constexpr SummaryTexts MonthlySummaryTexts{
    "// RESUMO DA EXTRACAO DE DADOS MENSAIS //",
    "GERANDO DADOS MENSAIS. VERIFIQUE A SAIDA ...",
};

namespace text {

// ---- Errors and notices, each printed as one message -----------------------

inline constexpr std::string_view TemplateNotice =
    "MSG # GERANDO ARQUIVO 'InputFile.txt'. EDITE-O E RODE NOVAMENTE O SCRIPT.";
inline constexpr std::string_view TemplateCreateError =
    "ERR # IMPOSSIVEL CRIAR ARQUIVO DE ENTRADA DE DADOS, 'InputFile.txt'. VERIFIQUE A PERMISSAO "
    "DO DIRETORIO.";
inline constexpr std::string_view CropFirstError =
    "ERR #  O PONTO INICIAL DO RECORTE NAO PODE SER MENOR QUE 1, MAIOR QUE O PONTO FINAL OU O "
    "NUMERO TOTAL DE PONTOS DECLARADO.";
inline constexpr std::string_view CropLastError =
    "ERR #  O PONTO FINAL DO RECORTE NAO PODE SER MAIOR QUE O NUMERO TOTAL DE PONTOS DECLARADO.";
inline constexpr std::string_view DateOrderError =
    "ERR #  A DATA INICIAL DA EXTRACAO NAO PODE SER POSTERIOR A DATA FINAL.";
inline constexpr std::string_view RunStartError =
    "ERR #  A DATA INICIAL E/OU FINAL DA MEDIA NAO PODE ANTECEDER A DATA DE INICIO DA RODADA.";
inline constexpr std::string_view CalendarError =
    "ERR # NENHUM TIPO DE CALENDARIO SELECIONADO. ESCOLHA AO MENOS UM.";
inline constexpr std::string_view DateValidityError = "ERR # DATA INICIAL E/OU FINAL INVALIDA(S).";
inline constexpr std::string_view NoVariableError =
    "ERR #  NENHUMA VARIAVEL SELECIONADA. ESCOLHA AO MENOS UMA VARIAVEL.";
inline constexpr std::string_view NoLevelError =
    "ERR #  NENHUM NIVEL SELECIONADO. SELECIONE AO MENOS UM.";
inline constexpr std::string_view RunFileError =
    "ERR # IMPOSSIVEL ENCONTRAR/LER O SEGUINTE ARQUIVO DA RODADA:";
inline constexpr std::string_view MaskError =
    "ERR # HOUVE ERRO NA ABERTURA DA MASCARA. VERIFIQUE O ARQUIVO SEGUINTE, OU EXECUTE O SCRIPT "
    "SEM ARGUMENTOS.";
inline constexpr std::string_view GridCreateError =
    "ERR # IMPOSSIVEL GERAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS PERMISSOES DO "
    "DIRETORIO:";
inline constexpr std::string_view DescriptorCreateError =
    "ERR #  IMPOSSIVEL CRIAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS PERMISSOES DO "
    "DIRETORIO:";

// The template creation error as printed: an empty line, then
// TemplateCreateError indented by three blanks, with no empty line after it.
std::string TemplateCreateErrorReport();

// The mask error as printed: an empty line, MaskError indented by three
// blanks, then `path` alone from the first column, as the user typed it.
std::string MaskErrorReport(std::string_view path);

// The kinds of variables that the day notice names.
inline constexpr std::string_view SurfaceNoticeKind = "SUPERFICIE";
inline constexpr std::string_view LevelNoticeKind = "NIVEL";

// The notice of a day computed from fewer run files than it has: "MSG # O
// CALCULO DAS VARIAVEIS DE `kind` DO DIA `dayStamp` FOI FEITO COM nnn HORARIOS
// A MENOS", the count `missing` in three digits, then `ending`.
std::string DayNotice(std::string_view kind, std::string_view dayStamp, int32_t missing,
                      char ending);

// The `ending` of the day notice: the surface notice ends with '!' in the
// daily program and ':' in the monthly one, the level notice with '!' in both.
inline constexpr char DailySurfaceNoticeEnding = '!';
inline constexpr char MonthlySurfaceNoticeEnding = ':';
inline constexpr char LevelNoticeEnding = '!';

// ---- The run summary ---------------------------------------------------------

// What the selection decided, one line each.
inline constexpr std::string_view AllSurfaceLine = "* EXTRAINDO TODAS AS VARIAVEIS DE SUPERFICIE.";
inline constexpr std::string_view SomeSurfaceLine =
    "* EXTRAINDO VARIAVEIS ESPECIFICAS DE SUPERFICIE.";
inline constexpr std::string_view AllLevelVariablesLine =
    "* EXTRAINDO TODAS AS VARIAVEIS DE NIVEL.";
inline constexpr std::string_view SomeLevelVariablesLine =
    "* EXTRAINDO VARIAVEIS ESPECIFICAS DE NIVEL.";
inline constexpr std::string_view FirstLevelLine =
    "* SELECIONANDO AUTOMATICAMENTE O PRIMEIRO NIVEL.";
inline constexpr std::string_view AllLevelsLine = "* SELECIONANDO TODOS OS NIVEIS.";
inline constexpr std::string_view SomeLevelsLine = "* SELECIONANDO NIVEIS ESPECIFICOS.";

// The calendar in force, both blank-padded to 21 characters.
inline constexpr std::string_view GregorianName = "CALENDARIO GREGORIANO";
inline constexpr std::string_view Name360 = "CALENDARIO 360 DIAS  ";

// "* PERIODO: `start` a `end` - `calendarName`".
std::string PeriodLine(std::string_view start, std::string_view end, std::string_view calendarName);

// The labels of the summary's items; each item's value follows on a line of
// its own.
inline constexpr std::string_view InputLabel = "* DADOS DE ENTRADA: ";
inline constexpr std::string_view OutputLabel = "* DADOS DE SAIDA: ";
inline constexpr std::string_view MaskLabel = "* MASCARA:";

// The names of the run files: `directory`/?D/`label``runStart`+YYYYMMDDHH_?D.bin.
std::string RunFilePattern(std::string_view directory, std::string_view label,
                           std::string_view runStart);

// The names of the output grids: `directory`/`label`_YYYYMMDD.bin.
std::string OutputFilePattern(std::string_view directory, std::string_view label);

// ---- Descriptors -------------------------------------------------------------

// The line after UNDEF in every monthly descriptor.
inline constexpr std::string_view MonthlyDescriptorComment = "* MEDIAS MENSAIS DE VALORES DIARIOS";

// ---- Fatal stops, each reported in one line on standard error ---------------
//
// The line is "PROGRAM: OPERATION 'FILE': REASON" (FatalReport, messages.hpp):
// FILE a path, StandardOutputName or the name of what is sized, or none;
// REASON one of the reasons below or the system's text of errno.

// What failed, the OPERATION of the line.
inline constexpr std::string_view OpenOperation = "open of";
inline constexpr std::string_view ReadOperation = "read of";
inline constexpr std::string_view SizeOperation = "size of";
inline constexpr std::string_view CloseOperation = "close of";
inline constexpr std::string_view CreationOperation = "creation of";
inline constexpr std::string_view WriteOperation = "write of";
inline constexpr std::string_view RemovalOperation = "removal of";
inline constexpr std::string_view AllocationOperation = "allocation of";
inline constexpr std::string_view OpenFileLimitOperation = "raise of the open-file limit";

// "read of record `record` from".
std::string RecordReadOperation(int64_t record);

// The FILE of a failed write of standard output.
inline constexpr std::string_view StandardOutputName = "standard output";

// Why it failed, the REASON of the line.
inline constexpr std::string_view SizeOverflowReason = "exceeds the 64-bit range";
inline constexpr std::string_view ShortRecordReason = "the file ends before the end of the record";
inline constexpr std::string_view StreamFailedReason = "the stream failed";

// "cannot allocate `count` `elementBytes`-byte reals", or flags of 1 byte.
std::string AllocationReason(int64_t count, std::size_t elementBytes);

// "the run needs `needed` descriptors at once, the hard limit allows `allowed`".
std::string DescriptorShortfallReason(uint64_t needed, uint64_t allowed);

// InputFile.txt's: "the file ends before line `line`".
std::string EarlyEndReason(int line);

// InputFile.txt's for one field: "line L, column C: `fault`", or "line L,
// columns A-B: `fault`" for a field wider than one column; `start` counts the
// columns from 0.
std::string FieldReason(int line, std::size_t start, std::size_t width, std::string_view fault);

// What is wrong with a field's text, the `fault` of FieldReason.
inline constexpr std::string_view IntegerRangeFault = "the value exceeds the 32-bit integer range";
inline constexpr std::string_view ExponentDigitsFault = "the exponent has no digits";

// The kinds of fields that CannotStandFault names.
inline constexpr std::string_view IntegerFieldKind = "an integer";
inline constexpr std::string_view RealFieldKind = "a real";
inline constexpr std::string_view FlagFieldKind = "a flag";

// "'c' cannot stand in `kind` field": a printable byte as it stands, a TAB as
// '\t', a carriage return as '\r', any other byte as '\xNN'.
std::string CannotStandFault(char c, std::string_view kind);

// The whole text after "PROGRAM: " of a stop that is no FatalError: memory
// refused to the standard library, an exception with its `what`, anything else.
inline constexpr std::string_view OutOfMemoryStop = "allocation of working memory: out of memory";
inline constexpr std::string_view UnknownStop = "stopped";
std::string ExceptionStop(std::string_view what);  // "stopped: `what`"

}  // namespace text

}  // namespace crop
