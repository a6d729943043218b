#!/usr/bin/env bash
# synth lsp in Debian's Neovim, headless: a song with a typo opened with the
# server attached, whose diagnostics must arrive at the typo's line and
# column. Usage: lsp_nvim_test.sh SYNTH SOURCE_DIR
set -euo pipefail
synth=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/broken.song" <<'SONG'
# A beep, with a typo in its oscillator.
pattern beep  A-4 --- --- ---  === === === ===  === === === ===  === === === ===

track 0 beep
  order beep*64
  Envelope
  Oscilator flags=pulse gain=64
  StackOp operation=multiply
  Pan
  Output

global
  Accumulate selector=main
  Output
SONG

# The set-up editors/README.md shows, with the server the build made.
cat >"$work/cfg.lua" <<LUA
vim.opt.runtimepath:append('$source_dir/editors/vim')
vim.api.nvim_create_autocmd('FileType', {
  pattern = 'song',
  callback = function(args)
    local config = { name = 'synth', cmd = { '$synth', 'lsp' }, root_dir = vim.fn.getcwd() }
    if vim.lsp.start then
      vim.lsp.start(config, { bufnr = args.buf })
    else
      vim.lsp.buf_attach_client(args.buf, vim.lsp.start_client(config))
    end
  end,
})
LUA

cat >"$work/check.lua" <<'LUA'
local arrived = vim.wait(30000, function() return #vim.diagnostic.get(0) > 0 end, 50)
local lines = {}
if not arrived then table.insert(lines, 'none') end
for _, d in ipairs(vim.diagnostic.get(0)) do
  table.insert(lines, string.format('%d:%d:%d:%s', d.lnum, d.col, d.severity, d.message))
end
vim.fn.writefile(lines, vim.env.RESULT)
vim.cmd('qa!')
LUA

cd "$work"
RESULT="$work/result" nvim --headless -u "$work/cfg.lua" broken.song -c "luafile $work/check.lua" \
  >"$work/nvim.log" 2>&1 </dev/null || true
test -f "$work/result" || { echo "FAIL: Neovim wrote no result"; cat "$work/nvim.log"; exit 1; }
cat "$work/result"
# Line 7, column 3 of the text: 6 and 2 from 0, an error (severity 1).
grep -q "^6:2:1:unknown unit 'Oscilator'; did you mean 'Oscillator'?$" "$work/result" ||
  { echo "FAIL: no error at the typo"; exit 1; }
echo "ok: Neovim shows the server's error at the typo"
