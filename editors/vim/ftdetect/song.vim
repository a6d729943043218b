" Song texts of the synth tool.
autocmd BufRead,BufNewFile *.song setfiletype song
