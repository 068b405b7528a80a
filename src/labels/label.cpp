#include "label.hpp"

#include "ibeacon_advert.hpp"
#include "integer_text.hpp"

namespace beacon {

Text LabelQrText(const LabelContent& label)
{
    Text text = "uuid=" + IbeaconUuidKey(label.uuid) + "\n";
    text += "major=" + DecimalText(label.major) + "\n";
    text += "minor=" + DecimalText(label.minor) + "\n";
    text += "name=" + label.name + "\n";
    if (!label.address.empty()) text += "address=" + label.address + "\n";
    return text;
}

Text DashedUuid(const Text& uuid)
{
    const Text key = IbeaconUuidKey(uuid);
    if (key.size() != 32) return key;
    return key.substr(0, 8) + "-" + key.substr(8, 4) + "-" + key.substr(12, 4) + "-" + key.substr(16, 4) +
           "-" + key.substr(20);
}

const std::vector<LabelSize>& LabelSizes()
{
    // The QR code on the left; the name, major, minor and address beside it.
    // 40x30: the UUID across the foot, under the code; 50x25: the code takes
    // the whole height, so the UUID closes the column beside it.
    static const std::vector<LabelSize> sizes = {
        {"40x30",
         40,
         30,
         {1.5, 1.5, 17, 17},
         {{20, 1.5, 18.5, 4.5},
          {20, 7, 18.5, 3.4},
          {20, 11, 18.5, 3.4},
          {20, 15, 18.5, 2.6},
          {1.5, 20.5, 37, 3.6},
          {1.5, 25, 37, 3.6}}},
        {"50x25",
         50,
         25,
         {1.5, 1.5, 22, 22},
         {{25, 1.5, 23.5, 4.5},
          {25, 6.8, 23.5, 3.2},
          {25, 10.4, 23.5, 3.2},
          {25, 14, 23.5, 2.6},
          {25, 17.4, 23.5, 2.6},
          {25, 20.6, 23.5, 2.6}}},
    };
    return sizes;
}

std::optional<LabelSize> FindLabelSize(const Text& name)
{
    for (const LabelSize& size : LabelSizes()) {
        if (name == size.name) return size;
    }
    return std::nullopt;
}

Text LabelSizeNames(const char* separator)
{
    Text names;
    for (const LabelSize& size : LabelSizes()) names += (names.empty() ? "" : separator) + Text(size.name);
    return names;
}

Text LabelLineText(const LabelContent& label, LabelLine line)
{
    // The dashed UUID splits after its third group: "xxxxxxxx-xxxx-xxxx-" and the rest.
    constexpr std::size_t kUuidSplit = 19;
    switch (line) {
        case LabelLine::Name:
            return label.name;
        case LabelLine::Major:
            return "major " + DecimalText(label.major);
        case LabelLine::Minor:
            return "minor " + DecimalText(label.minor);
        case LabelLine::Address:
            return label.address;
        case LabelLine::UuidStart:
            return DashedUuid(label.uuid).substr(0, kUuidSplit);
        case LabelLine::UuidEnd: {
            const Text dashed = DashedUuid(label.uuid);
            return dashed.size() > kUuidSplit ? dashed.substr(kUuidSplit) : Text();
        }
    }
    return Text();
}

}  // namespace beacon
