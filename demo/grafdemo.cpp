// GRAFDEMO's main routine: the kernel first, then the graphics library,
// then every demonstration in order.
#include "demo/grafdemo.h"
#include "kernel/rtos.h"
#include "pc/machine.h"

using namespace pc;

// GRAFDEMO sends no messages; a few buffers keep the kernel's pool small.
constexpr uint32_t message_buffers = 16;

int program_main(int, char**) {
    rt_init(message_buffers);
    Initialize();
    ReportStatus();
    ColorDemo();
    if (GraphDriver == EGA || GraphDriver == DETECT || GraphDriver == VGA) PaletteDemo();
    PutPixelDemo();
    PutImageDemo();
    Bar3DDemo();
    BarDemo();
    RandomBars();
    ArcDemo();
    CircleDemo();
    PieDemo();
    LineRelDemo();
    LineToDemo();
    LineStyleDemo();
    UserLineStyleDemo();
    TextDump();
    TextDemo();
    CRTModeDemo();
    FillStyleDemo();
    FillPatternDemo();
    PolyDemo();
    SayGoodbye();
    closegraph();
    return 0;
}
