/*
 * Prints the decoded header as aligned text for people to read, first the single fields in the
 * order they lie in the file, then the present image slots. It only reads the header and writes to
 * the stream, and does not report write errors to its caller.
 */
#include "m32/header_report.h"

// The precision of 128 stops a text that fills its whole field (no NUL) at
// the field's end instead of running on into the next field.
void print_header_report(const m32_header& h, std::FILE* out)
{
    std::fprintf(out, "File details:\n");
    std::fprintf(out, "  version:           %i\n", h.version);
    std::fprintf(out, "  name:              %.128s\n", h.name.data());
    std::fprintf(out, "  altname:           %.128s\n", h.altname.data());
    std::fprintf(out, "  animname:          %.128s\n", h.animname.data());
    std::fprintf(out, "  damagename:        %.128s\n", h.damagename.data());
    std::fprintf(out, "  flags:             %d\n", h.flags);
    std::fprintf(out, "  contents:          %d\n", h.contents);
    std::fprintf(out, "  value:             %d\n", h.value);
    // %f gives six decimals, so the listing rounds: a scale of 0.0000001 shows as 0.000000. The
    // exact value is to be had from header_json. The cast spells out the promotion to double that
    // a variadic call makes anyway.
    std::fprintf(out, "  scale_x:           %f\n", static_cast<double>(h.scale_x));
    std::fprintf(out, "  scale_y:           %f\n", static_cast<double>(h.scale_y));
    std::fprintf(out, "  mip_scale:         %d\n", h.mip_scale);
    std::fprintf(out, "  dt_name:           %.128s\n", h.dt_name.data());
    std::fprintf(out, "  dt_scale_x:        %f\n", static_cast<double>(h.dt_scale_x));
    std::fprintf(out, "  dt_scale_y:        %f\n", static_cast<double>(h.dt_scale_y));
    std::fprintf(out, "  dt_u:              %f\n", static_cast<double>(h.dt_u));
    std::fprintf(out, "  dt_v:              %f\n", static_cast<double>(h.dt_v));
    std::fprintf(out, "  dt_alpha:          %f\n", static_cast<double>(h.dt_alpha));
    std::fprintf(out, "  dt_src_blend_mode: %d\n", h.dt_src_blend_mode);
    std::fprintf(out, "  dt_dst_blend_mode: %d\n", h.dt_dst_blend_mode);
    std::fprintf(out, "  flags2:            %d\n", h.flags2);
    std::fprintf(out, "  damage_health:     %f\n", static_cast<double>(h.damage_health));
    for (int i = 0; i < IMAGE_SLOT_COUNT; ++i) {
        const image_slot slot = image_slot_at(h, i);
        // Absent slots leave no lines, and the others keep their own numbers: with slots 0 and 3
        // present, the listing goes from width[ 0] to width[ 3]. A present slot is listed even if
        // its width or height is 0.
        if (!is_present(slot))
            continue;
        std::fprintf(out, "  width[%2d]:         %u\n", i, slot.width);
        std::fprintf(out, "  height[%2d]:        %u\n", i, slot.height);
        std::fprintf(out, "  offset[%2d]:        %u\n", i, slot.offset);
    }
}
