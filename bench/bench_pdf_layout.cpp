// Cost of the PDF pipeline pieces that every invoice pays: layout and writing of a long item table,
// the KOD I link and QR code, and the font-repair pass over a written PDF.
#include "parsers/pdf/font_repair.h"
#include "parsers/pdf/layout_engine.h"
#include "parsers/pdf/pdf_styles.h"
#include "parsers/pdf/verification_page.h"

#include <QFile>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

using namespace mirelund;

namespace {

std::vector<pdf::FlowablePtr> item_story(const PdfStyles& styles, int rows)
{
    const PdfTemplateConfig tpl;
    std::vector<std::vector<pdf::CellContent>> table;
    // Every cell is a literal paragraph in a named style, so no markup is parsed inside the table.
    auto cell = [&](const QString& text, const char* style) -> pdf::CellContent {
        return {pdf::Paragraph::literal(text, styles[style])};
    };
    table.push_back({cell("Lp.", "table_header_center"), cell("Nazwa towaru lub usługi", "table_header"),
                     cell("Cena jedn. netto", "table_header_right"), cell("Ilość", "table_header_right"),
                     cell("Miara", "table_header_center"), cell("Stawka podatku", "table_header_center"),
                     cell("Wartość sprzedaży netto", "table_header_right")});
    // Rows are numbered from 1. The long service name wraps in its 65 mm column, so row heights
    // come from line breaking.
    for (int i = 1; i <= rows; ++i)
        table.push_back(
            {cell(QString::number(i), "table_cell_center"),
             cell(QString("Usługa serwisowa zestawu nr %1 wraz z dojazdem i materiałami").arg(i), "table_cell"),
             cell(_fmt_price("123.45"), "table_cell_right"), cell(_fmt_qty("2.000"), "table_cell_right"),
             cell("szt.", "table_cell_center"), cell("23%", "table_cell_center"),
             cell(_fmt_pl("246.9"), "table_cell_right")});
    // The seven widths add up to 180 mm (7 + 65 + 23 + 11 + 13 + 22 + 39).
    std::vector<double> widths;
    for (int mm : {7, 65, 23, 11, 13, 22, 39})
        widths.push_back(mm * MM);
    // Only the title uses inline markup (italic, coloured font), so the story also includes one
    // parsed paragraph.
    return {
        std::make_shared<pdf::Paragraph>("Krajowy System <i><font color=\"red\">e-Faktur</font></i>", styles["title"]),
        _hr(&tpl), std::make_shared<pdf::Table>(table, widths, grid_table_style(tpl), 1)};
}

void BM_LayoutAndWritePdf(benchmark::State& state)
{
    // Styles and page setup are built once, outside the timed loop.
    const PdfStyles styles = *_get_styles(nullptr);
    const pdf::PageSetup setup = *invoice_page_setup(PdfTemplateConfig());
    for (auto _ : state) {
        // A fresh document each iteration. Building the story, layout and writing the PDF are all
        // timed.
        pdf::FlowDocument doc(setup);
        doc.build(item_story(styles, static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(doc.to_pdf());
    }
    // Items are table rows, so the reported rate is rows laid out and written per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LayoutAndWritePdf)->Arg(10)->Arg(300)->Unit(benchmark::kMillisecond);

// One table cell holding a paragraph of 20,000 to 160,000 characters: it runs over many pages, so this measures
// paragraph layout and splitting without any cut of the text. Time should grow with the text, not faster.
void BM_LongCellParagraph(benchmark::State& state)
{
    const PdfStyles styles = *_get_styles(nullptr);
    const pdf::PageSetup setup = *invoice_page_setup(PdfTemplateConfig());
    QString text;
    // The 17-character phrase is repeated until the text reaches the argument length, then cut to
    // exactly that many characters: 20,000 for the first run.
    while (text.size() < state.range(0))
        text += QStringLiteral("zestaw serwisowy ");
    text.truncate(state.range(0));
    for (auto _ : state) {
        std::vector<std::vector<pdf::CellContent>> rows = {{{pdf::Paragraph::literal("Nazwa", styles["table_header"])}},
                                                           {{pdf::Paragraph::literal(text, styles["table_cell"])}}};
        pdf::FlowDocument doc(setup);
        doc.build({std::make_shared<pdf::Table>(rows, std::vector<double>{65 * MM},
                                                grid_table_style(PdfTemplateConfig()), 1)});
        benchmark::DoNotOptimize(doc.to_pdf());
    }
    // Counts the characters of the cell text. All of them are ASCII, so this equals their byte
    // count.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LongCellParagraph)->Arg(20000)->Arg(40000)->Arg(80000)->Arg(160000)->Unit(benchmark::kMillisecond);

void BM_KodIQrImage(benchmark::State& state)
{
    // The fixture is read once. Each iteration then builds the link from it and renders the PNG.
    QFile f(QStringLiteral(MIRELUND_SHARED_FIXTURES "/invoices/fa3/FA3_example_1.xml"));
    f.open(QIODevice::ReadOnly);
    const QByteArray xml = f.readAll();
    for (auto _ : state) {
        const QString link = build_kod_i_link(xml, "5260250274", "15.03.2025");
        benchmark::DoNotOptimize(render_qr_png(link));
    }
}
BENCHMARK(BM_KodIQrImage)->Unit(benchmark::kMicrosecond);

// The two halves of it: the module matrix, and the raster the matrix becomes for on-screen pictures.
void BM_KodIQrMatrix(benchmark::State& state)
{
    // A minimal XML document is enough here, since only the QR encoding of the finished link is
    // timed.
    const QString link = build_kod_i_link("<Faktura/>", "5260250274", "15.03.2025");
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_qr(link));
}
BENCHMARK(BM_KodIQrMatrix)->Unit(benchmark::kMicrosecond);

void BM_KodIQrRaster(benchmark::State& state)
{
    // The matrix is encoded once, outside the loop, so only rasterising is timed.
    const QrMatrix qr = encode_qr(build_kod_i_link("<Faktura/>", "5260250274", "15.03.2025"));
    for (auto _ : state)
        benchmark::DoNotOptimize(qr_image(qr, 8, 2));
}
BENCHMARK(BM_KodIQrRaster)->Unit(benchmark::kMicrosecond);

void BM_FontRepairPassThrough(benchmark::State& state)
{
    const PdfStyles styles = *_get_styles(nullptr);
    pdf::FlowDocument doc(*invoice_page_setup(PdfTemplateConfig()));
    // A 40-row document is written once. The repair pass then runs on the same bytes each
    // iteration.
    doc.build(item_story(styles, 40));
    const QByteArray pdf = doc.to_pdf();
    for (auto _ : state)
        benchmark::DoNotOptimize(_fix_pdf_font_cmaps(pdf));
    // Throughput is measured over the size of the written PDF.
    state.SetBytesProcessed(state.iterations() * pdf.size());
}
BENCHMARK(BM_FontRepairPassThrough)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Set before the application starts, so QGuiApplication runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Turns off info-level messages of the Mirelund logging categories during the runs.
    QLoggingCategory::setFilterRules("Mirelund.*.info=false");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
