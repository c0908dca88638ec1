/*
 * Defines the two fixed tables in which variables and levels are looked up, plus two lookups on
 * them. Each VariableTable row gives a variable's code and description and how its day value is
 * formed: the daily statistic, the step window it is read over, and four flags. LevelTable pairs
 * each pressure level with its printed name. Positions count from 1 in table order, and the
 * selection lists its chosen codes and levels in that same order.
 */
#include "shared/catalogue.hpp"

namespace crop {

namespace {
using S = DailyStatistic;
// A marks the rows whose window is Accumulation. It goes with means as well as sums: CLSF, the
// fluxes and the radiation rows are S::Mean over A.
constexpr StepWindow A = StepWindow::Accumulation;
constexpr StepWindow I = StepWindow::Instant;
// y and n spell the four flag columns. In the listed rows the Kelvin flag is set on exactly the
// rows whose description gives degrees C. Scaled is set only on Sum rows, though AGPL is a Sum
// without it. Every scaled row also has clamp set.
constexpr bool y = true;
constexpr bool n = false;
}  // namespace

// Columns: code, description, statistic, window, Kelvin, scaled, clamp, soil mask.
const std::array<VariableEntry, VariableCount> VariableTable{{
    {"PSLM", "Pressao ao Nivel Medio do Mar [hPa] (Media Diaria)", S::Mean, I, n, n, n, n},
    {"PSLC", "Pressao a Superficie [hPa] (Media Diaria)", S::Mean, I, n, n, n, n},
    {"TP2M", "Temperatura a 2 m da Superficie [C] (Media Diaria)", S::Mean, I, y, n, n, n},
    {"MXTP", "Temperatura Maxima a 2 m da Superficie [C] (Maxima Diaria)", S::Max, I, y, n, n, n},
    {"MNTP", "Temperatura Minima a 2 m da Superficie [C] (Minima Diaria)", S::Min, I, y, n, n, n},
    {"DP2M", "Temperatura do Ponto de Orvalho a 2 m da Superficie [C] (Media Diaria)", S::Mean, I,
     y, n, n, n},
    {"U10M", "Componente Zonal do Vento a 10 m da Superficie [m/s] (Media Diaria)", S::Mean, I, n,
     n, n, n},
    {"V10M", "Componente Meridional do Vento a 10 m da Superficie [m/s] (Media Diaria)", S::Mean, I,
     n, n, n, n},
    {"U100", "Componente Zonal do Vento a 100 m da Superficie [m/s] (Media Diaria)", S::Mean, I, n,
     n, n, n},
    {"V100", "Componente Meridional do Vento a 100 m da Superficie [m/s] (Media Diaria)", S::Mean,
     I, n, n, n, n},
    {"PREC", "Precipitacao Total [mm/dia] (Acumulo Diario)", S::Sum, A, n, y, y, n},
    {"PRCV", "Precipitacao Convectiva [mm/dia] (Acumulo Diario)", S::Sum, A, n, y, y, n},
    {"PRGE", "Precipitacao Estratiforme [mm/dia] (Acumulo Diario)", S::Sum, A, n, y, y, n},
    {"NEVE", "Neve [mm/dia] (Acumulo Diario)", S::Sum, A, n, y, y, n},
    {"CLSF", "Fluxo de Calor Latente a Superficie [W/m2] (Media Diaria)", S::Mean, A, n, n, n, n},
    {"CSSF", "Fluxo de Calor Sensivel a Superficie [W/m2] (Media Diaria)", S::Mean, A, n, n, n, n},
    {"GHFL", "Fluxo de Calor no Solo [W/m2] (Media Diaria)", S::Mean, A, n, n, n, y},
    {"TSFC", "Temperatura a Superficie [C] (Media Diaria)", S::Mean, I, y, n, n, n},
    {"TGSC", "Temperatura do Solo na Camada de 0-10 cm [C] (Media Diaria)", S::Mean, I, y, n, n, y},
    {"TGRZ", "Temperatura do Solo na Camada de 10-40 cm [C] (Media Diaria)", S::Mean, I, y, n, n,
     y},
    {"USSL", "Umidade do Solo na Camada de 0-10 cm [0-1] (Media Diaria)", S::Mean, I, n, n, y, y},
    {"UZRS", "Umidade do Solo na Camada de 10-40 cm [0-1] (Media Diaria)", S::Mean, I, n, n, y, y},
    {"SMAV", "Conteudo de Agua Disponivel no Solo [0-1] (Media Diaria)", S::Mean, I, n, n, y, y},
    {"RNOF", "Escoamento Superficial [mm/dia] (Acumulo Diario)", S::Sum, A, n, y, y, y},
    {"RNSG", "Escoamento Subsuperficial [mm/dia] (Acumulo Diario)", S::Sum, A, n, y, y, y},
    {"EVPP", "Evapotranspiracao Potencial Superficial [mm/dia] (Acumulo Diario)", S::Sum, A, n, y,
     y, n},
    {"LWNV", "Cobertura de Nuvens Baixas [0-1] (Media Diaria)", S::Mean, I, n, n, y, n},
    {"MDNV", "Cobertura de Nuvens Medias [0-1] (Media Diaria)", S::Mean, I, n, n, y, n},
    {"HINV", "Cobertura de Nuvens Altas [0-1] (Media Diaria)", S::Mean, I, n, n, y, n},
    {"OCIS", "Radiacao de Onda Curta Incidente a Superficie [W/m2] (Media Diaria)", S::Mean, A, n,
     n, n, n},
    {"OLIS", "Radiacao de Onda Longa Incidente a Superficie [W/m2] (Media Diaria)", S::Mean, A, n,
     n, n, n},
    {"OCES", "Radiacao de Onda Curta Emergente a Superficie [W/m2] (Media Diaria)", S::Mean, A, n,
     n, n, n},
    {"OLES", "Radiacao de Onda Longa Emergente a Superficie [W/m2] (Media Diaria)", S::Mean, A, n,
     n, n, n},
    {"ROCE", "Radiacao de Onda Curta Emergente no Topo da Atmosfera [W/m2] (Media Diaria)", S::Mean,
     A, n, n, n, n},
    {"ROLE", "Radiacao de Onda Longa Emergente no Topo da Atmosfera [W/m2] (Media Diaria)", S::Mean,
     A, n, n, n, n},
    {"ALBE", "Albedo Superficial [0-100] (Media Diaria)", S::Mean, I, n, n, n, n},
    {"CAPE", "Energia Potencial Disponivel para Conveccao [J/kg] (Media Diaria)", S::Mean, I, n, n,
     y, n},
    {"AGPL", "Agua Precipitavel [mm/dia] (Acumulo Diario)", S::Sum, A, n, n, y, n},
    // Level variables: the plain mean of the day's four 6-hourly steps, TEMP in Celsius.
    {"ZGEO", "Altura Geopotencial [m] (Media Diaria)", S::Mean, I, n, n, n, n},
    {"UVEL", "Componente Zonal do Vento [m/s] (Media Diaria)", S::Mean, I, n, n, n, n},
    {"VVEL", "Componente Meridional do Vento [m/s] (Media Diaria)", S::Mean, I, n, n, n, n},
    {"TEMP", "Temperatura Absoluta [C] (Media Diaria)", S::Mean, I, y, n, n, n},
    {"UMRL", "Umidade Relativa (%) (Media Diaria)", S::Mean, I, n, n, n, n},
    {"OMEG", "Movimento Vertical [hPa/s] (Media Diaria)", S::Mean, I, n, n, n, n},
    {"UMES", "Umidade Especifica [kg/kg] (Media Diaria)", S::Mean, I, n, n, n, n},
}};

// Ten pressure levels, from 1000 down to 200 in falling pressure. Each name is five columns wide,
// the number padded with blanks. Level 1, 1000, is the one the selection may keep alone when no
// level variable is chosen.
const std::array<LevelEntry, LevelTotal> LevelTable{{
    {1000, "1000 "},
    {925, "925  "},
    {850, "850  "},
    {750, "750  "},
    {650, "650  "},
    {500, "500  "},
    {350, "350  "},
    {300, "300  "},
    {250, "250  "},
    {200, "200  "},
}};

// Position 1 is the first row, PSLM. at() throws std::out_of_range for a position below 1 or past
// the table.
const VariableEntry& Variable(int position) {
    return VariableTable.at(position - 1);
}

// The surface test runs first, so Variable is consulted only for surface positions. E.g. PREC at
// position 11 counts, and so does CLSF, a mean over A. Every level row uses I.
bool IsAccumulated(int position) {
    return IsSurfaceVariable(position) && Variable(position).Window == StepWindow::Accumulation;
}

}  // namespace crop
