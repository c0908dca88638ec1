// Every text the two programs print on standard output, and the comment line
// of the monthly descriptors: a change of wording is one edit here. A text
// that carries values is composed by its function below; the indents and
// empty lines around a message or a summary line belong to the code that
// prints it, except where a text's own layout is part of it (the template
// creation and the mask errors).
#pragma once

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

}  // namespace text

}  // namespace crop
