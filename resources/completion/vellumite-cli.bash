# bash completion for vellumite-cli                              -*- shell-script -*-

_vellumite_cli() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        -p | --pattern)
            COMPREPLY=($(compgen -W 'zero one random' -- "$cur"))
            return
            ;;
        -n | --count | -s | --size | -r | --reserve | --rate)
            return  # a number (a size with K, M, G or T for --reserve)
            ;;
        --report)
            _filedir  # the record's file
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-h --help -V --version -n --count -s --size -p --pattern
            -a --all -r --reserve --remove --verify --trim --background --rate --dry-run
            --audit --report --json -q --quiet' -- "$cur"))
        return
    fi
    _filedir -d
} &&
    complete -F _vellumite_cli vellumite-cli
