# Writes the text screen's font as a C++ header: the glyphs of an 8x16 PSF console font (PSF1
# or PSF2, gzip-compressed, as Debian's console-data ships them) in the font's own order, and
# the font's Unicode table as pairs of a character and its glyph. The player places each code
# page 437 byte's glyph by its character (src/host/text_mode.cpp), so the font's order does not
# matter. Needs only cmake and gzip, so that every build (the web build too) can run it.
#
#   cmake -DFONT=.../default8x16.psf.gz -DOUTPUT=.../console_font.h -P ConsoleFont.cmake

function(font_fail why)
  message(FATAL_ERROR "Console font '${FONT}': ${why}")
endfunction()

# The little-endian number of `count` bytes at byte `offset` of the hex text `hex`.
function(read_le hex offset count out)
  set(digits "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    math(EXPR at "(${offset} + ${i}) * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    set(digits "${byte}${digits}")
  endforeach()
  math(EXPR value "0x${digits}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

find_program(GZIP gzip)
if(NOT GZIP)
  message(FATAL_ERROR "The console font needs gzip to decompress it")
endif()
if(NOT EXISTS "${FONT}")
  font_fail("not found (Debian's console-data package installs it)")
endif()
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
set(raw "${OUTPUT}.psf")
execute_process(COMMAND "${GZIP}" -dc "${FONT}" OUTPUT_FILE "${raw}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  font_fail("gzip -dc failed (${rc})")
endif()
file(READ "${raw}" hex HEX)
file(REMOVE "${raw}")
string(TOLOWER "${hex}" hex)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size LESS 32)
  font_fail("too short for a PSF font (${size} bytes)")
endif()

string(SUBSTRING "${hex}" 0 4 magic1)
string(SUBSTRING "${hex}" 0 8 magic2)
if(magic1 STREQUAL "3604")
  set(version 1)
  read_le("${hex}" 2 1 mode)
  read_le("${hex}" 3 1 charsize)
  set(header 4)
  set(height ${charsize})
  set(width 8)
  math(EXPR count "256 + 256 * (${mode} & 1)")
  math(EXPR has_table "${mode} & 6")
elseif(magic2 STREQUAL "72b54a86")
  set(version 2)
  read_le("${hex}" 8 4 header)
  read_le("${hex}" 12 4 flags)
  read_le("${hex}" 16 4 count)
  read_le("${hex}" 20 4 charsize)
  read_le("${hex}" 24 4 height)
  read_le("${hex}" 28 4 width)
  math(EXPR has_table "${flags} & 1")
else()
  font_fail("neither PSF1 nor PSF2 (magic ${magic2})")
endif()
if(NOT width EQUAL 8 OR NOT height EQUAL 16 OR NOT charsize EQUAL 16)
  font_fail("glyphs of ${width}x${height} pixels in ${charsize} bytes; the text screen needs 8x16")
endif()
if(NOT has_table)
  font_fail("PSF${version} without a Unicode table: the glyphs of code page 437 cannot be placed")
endif()
if(count LESS 1 OR count GREATER 65535)
  font_fail("${count} glyphs")
endif()
math(EXPR table_start "${header} + ${count} * 16")
if(size LESS table_start)
  font_fail("${count} glyphs need ${table_start} bytes; the file has ${size}")
endif()

# The glyphs: 16 bytes each, a row a byte, bit 7 the leftmost pixel.
math(EXPR glyph_at "${header} * 2")
math(EXPR glyph_length "${count} * 32")
string(SUBSTRING "${hex}" ${glyph_at} ${glyph_length} glyph_hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," glyph_text "${glyph_hex}")
string(REPEAT "0x..," 16 glyph_row)
string(REGEX REPLACE "(${glyph_row})" "    \\1\n" glyph_text "${glyph_text}")

# The Unicode table: for each glyph its characters, then (after a sequence mark) sequences of
# characters that it also shows, which the text screen has no use for; a terminator ends the
# glyph's entry. PSF1 writes 16-bit little-endian values (0xFFFE marks sequences, 0xFFFF ends),
# PSF2 UTF-8 (0xFE marks sequences, 0xFF ends).
math(EXPR at "${table_start} * 2")
set(glyph 0)
set(in_sequences FALSE)
set(mappings "")
set(mapping_count 0)
while(at LESS hex_length AND glyph LESS count)
  if(version EQUAL 1)
    math(EXPR end "${at} + 4")
    if(end GREATER hex_length)
      break()
    endif()
    string(SUBSTRING "${hex}" ${at} 2 lo)
    math(EXPR next "${at} + 2")
    string(SUBSTRING "${hex}" ${next} 2 hi)
    set(at ${end})
    set(value "${hi}${lo}")
    set(is_end FALSE)
    set(is_mark FALSE)
    if(value STREQUAL "ffff")
      set(is_end TRUE)
    elseif(value STREQUAL "fffe")
      set(is_mark TRUE)
    else()
      math(EXPR code "0x${value}")
    endif()
  else()
    string(SUBSTRING "${hex}" ${at} 2 lead)
    math(EXPR at "${at} + 2")
    math(EXPR byte "0x${lead}")
    set(is_end FALSE)
    set(is_mark FALSE)
    if(byte EQUAL 255)
      set(is_end TRUE)
    elseif(byte EQUAL 254)
      set(is_mark TRUE)
    else()
      if(byte LESS 128)
        set(more 0)
        set(code ${byte})
      elseif(byte GREATER_EQUAL 240)
        set(more 3)
        math(EXPR code "${byte} & 7")
      elseif(byte GREATER_EQUAL 224)
        set(more 2)
        math(EXPR code "${byte} & 15")
      elseif(byte GREATER_EQUAL 192)
        set(more 1)
        math(EXPR code "${byte} & 31")
      else()
        font_fail("a broken UTF-8 sequence in the Unicode table of glyph ${glyph}")
      endif()
      math(EXPR end "${at} + ${more} * 2")
      if(end GREATER hex_length)
        font_fail("the Unicode table ends inside a character")
      endif()
      while(more GREATER 0)
        string(SUBSTRING "${hex}" ${at} 2 cont)
        math(EXPR at "${at} + 2")
        math(EXPR cont "0x${cont}")
        if(cont LESS 128 OR cont GREATER_EQUAL 192)
          font_fail("a broken UTF-8 sequence in the Unicode table of glyph ${glyph}")
        endif()
        math(EXPR code "(${code} << 6) | (${cont} & 63)")
        math(EXPR more "${more} - 1")
      endwhile()
    endif()
  endif()
  if(is_end)
    math(EXPR glyph "${glyph} + 1")
    set(in_sequences FALSE)
  elseif(is_mark)
    set(in_sequences TRUE)
  elseif(NOT in_sequences)
    math(EXPR code_hex "${code}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND mappings "    {${code_hex}, ${glyph}},\n")
    math(EXPR mapping_count "${mapping_count} + 1")
  endif()
endwhile()
if(mapping_count EQUAL 0)
  font_fail("its Unicode table names no character")
endif()

file(WRITE "${OUTPUT}" "// Generated at build time by cmake/ConsoleFont.cmake from ${FONT}.
#pragma once

#include <cstdint>

namespace sav::console_font {

// A character of the font's Unicode table and the glyph that shows it.
struct Mapping {
  char32_t code_point;
  uint16_t glyph;
};

inline constexpr int kGlyphCount = ${count};
// The glyphs in the font's order: 16 rows of a byte each, bit 7 the leftmost pixel.
inline constexpr uint8_t kGlyphs[${count} * 16] = {
${glyph_text}};
inline constexpr Mapping kMappings[${mapping_count}] = {
${mappings}};

}  // namespace sav::console_font
")
