# bash completion for velkaro-report: its options, files for the options that
# take a file and for the logs, installed locales for --locale.
_velkaro_report() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --html | --csv)
            compopt -o filenames
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --locale)
            COMPREPLY=($(compgen -W "$(locale -a 2>/dev/null)" -- "$cur"))
            return
            ;;
        --zone)
            return
            ;;
        --interval | --skip | --alpha | --min-rate | --memory-floor | --handles-floor | --threads-floor)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--html --csv --locale --zone --interval --skip --alpha --min-rate
            --memory-floor --handles-floor --threads-floor --help --version' -- "$cur"))
        return
    fi
    compopt -o filenames
    COMPREPLY=($(compgen -f -- "$cur"))
} &&
    complete -F _velkaro_report velkaro-report
