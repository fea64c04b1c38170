#include "display/picture.h"

#include <array>
#include <string>

#include "display/modex.h"
#include "display/palette.h"
#include "pc/dos.h"

namespace display {

namespace {

// Where each checked call sits in the loader's code segment: the run-time error names the call
// that failed, as "Runtime error N at SSSS:OOOO.".
struct CodeLocation {
    uint16_t segment, offset;
};
constexpr uint16_t LoaderSegment = 0x1B2E;
constexpr CodeLocation PaletteOpen{LoaderSegment, 0x0058};
constexpr CodeLocation PaletteSeek{LoaderSegment, 0x0081};
constexpr CodeLocation PaletteRead{LoaderSegment, 0x00A3};
constexpr CodeLocation PaletteClose{LoaderSegment, 0x00B7};
constexpr CodeLocation PixelsOpen{LoaderSegment, 0x0125};
constexpr CodeLocation PixelsSeek{LoaderSegment, 0x0152};
constexpr CodeLocation RowRead{LoaderSegment, 0x017C};
constexpr CodeLocation PixelsClose{LoaderSegment, 0x01F0};

// The input/output check after every file operation. The program ends on a failure; DOS would
// close the file at the exit, so it is closed here before leaving.
void CheckIo(uint16_t result, CodeLocation where, int handle = -1) {
    if (result == 0) return;
    if (handle >= 0) pc::DosClose(handle);
    pc::RunError(result, where.segment, where.offset);
}

int OpenPicture(const std::string& name, CodeLocation where) {
    int handle = -1;
    CheckIo(pc::DosOpenRead(name, handle), where);
    return handle;
}

void SeekPicture(int handle, int32_t position, CodeLocation where) {
    CheckIo(pc::DosSeek(handle, position), where, handle);
}

// Fewer bytes than asked for is the run-time library's disk read error.
void ReadPicture(int handle, uint8_t* buffer, uint32_t count, CodeLocation where) {
    uint32_t got = 0;
    const uint16_t result = pc::DosRead(handle, buffer, count, got);
    CheckIo(result != 0 ? result : (got < count ? pc::DosShortRead : uint16_t(0)), where, handle);
}

void ClosePicture(int handle, CodeLocation where) { CheckIo(pc::DosClose(handle), where); }

}  // namespace

void LoadPicture(pc::ShortString fileName, int16_t index, uint8_t setMode, uint8_t keepOn,
                 uint8_t loadPal, uint8_t page) {
    const std::string name(fileName.View());
    // index is 0..32,767, so the product stays below 2^31.
    const int32_t recordStart = int32_t{index} * PictureRecordBytes;

    SetDrawPage(page);
    if (setMode != 0) InitModeX();
    if (keepOn == 0) ScreenOff();

    if (loadPal != 0) {
        std::array<uint8_t, PicturePaletteBytes> palette;
        const int handle = OpenPicture(name, PaletteOpen);
        if (index > 0) SeekPicture(handle, recordStart, PaletteSeek);
        ReadPicture(handle, palette.data(), palette.size(), PaletteRead);
        ClosePicture(handle, PaletteClose);
        for (int e = 0; e < 256; ++e) {
            const size_t at = size_t(3 * e);
            SetPaletteEntry(uint8_t(e), palette[at], palette[at + 1], palette[at + 2]);
        }
    }

    std::array<uint8_t, PictureWidth> row;
    const int handle = OpenPicture(name, PixelsOpen);
    SeekPicture(handle, recordStart + PicturePaletteBytes, PixelsSeek);
    for (uint16_t r = 0; r < PictureHeight; ++r) {
        ReadPicture(handle, row.data(), row.size(), RowRead);
        for (uint16_t c = 0; c < PictureWidth; ++c) {
            if (row[c] >= PictureThreshold) PutPixelHalf(c, uint16_t(r + 1), row[c], page);
        }
    }
    ClosePicture(handle, PixelsClose);
}

}  // namespace display
