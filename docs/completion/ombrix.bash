# bash completion for ombrix. The options table of ombrix made this file; do not edit it.
_ombrix() {
  local cur="${COMP_WORDS[COMP_CWORD]}" option=""
  # "--calendar=gre" reaches a completion as "--calendar" "=" "gre".
  if [[ $cur == "=" ]]; then
    option="${COMP_WORDS[COMP_CWORD-1]}"
    cur=""
  elif ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD-1]} == "=" ]]; then
    option="${COMP_WORDS[COMP_CWORD-2]}"
  elif ((COMP_CWORD >= 1)) && [[ $cur != -* ]]; then
    option="${COMP_WORDS[COMP_CWORD-1]}"
  fi
  case "$option" in
    --seed) COMPREPLY=() ;;
    --output) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --start) COMPREPLY=() ;;
    --calendar) COMPREPLY=($(compgen -W "noleap 365_day gregorian standard proleptic_gregorian" -- "$cur")) ;;
    --report-format) COMPREPLY=($(compgen -W "text json tsv" -- "$cur")) ;;
    --report-file) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --fit) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --model) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --model-out) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --fit-normals) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --harmonics) COMPREPLY=() ;;
    --plot) COMPREPLY=($(compgen -d -- "$cur")) ;;
    --year-start) COMPREPLY=() ;;
    --wet-threshold) COMPREPLY=() ;;
    --rain-column) COMPREPLY=() ;;
    --date-column) COMPREPLY=() ;;
    --date-format) COMPREPLY=() ;;
    --missing) COMPREPLY=() ;;
    --station) COMPREPLY=() ;;
    --institution) COMPREPLY=() ;;
    --references) COMPREPLY=() ;;
    --station-column) COMPREPLY=() ;;
    --format) COMPREPLY=($(compgen -W "tsv csv swatplus swmm netcdf" -- "$cur")) ;;
    --units) COMPREPLY=($(compgen -W "mm in cm" -- "$cur")) ;;
    --lat) COMPREPLY=() ;;
    --lon) COMPREPLY=() ;;
    --elev) COMPREPLY=() ;;
    --persistence) COMPREPLY=() ;;
    --mix) COMPREPLY=() ;;
    --gamma-shape) COMPREPLY=() ;;
    --year-variability) COMPREPLY=() ;;
    --month-variability) COMPREPLY=() ;;
    --dry-memory) COMPREPLY=() ;;
    --tail) COMPREPLY=() ;;
    --change) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --scale-rain) COMPREPLY=() ;;
    --scale-wetdays) COMPREPLY=() ;;
    --ramp) COMPREPLY=() ;;
    --jobs) COMPREPLY=() ;;
    --sites) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --network) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --fit-network) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --sites-out) COMPREPLY=($(compgen -f -- "$cur")) ;;
    --realizations) COMPREPLY=() ;;
    --name-template) COMPREPLY=() ;;
    --shard) COMPREPLY=() ;;
    --progress) COMPREPLY=($(compgen -W "auto none jsonl" -- "$cur")) ;;
    *)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--seed= --output= --start= --calendar= --params --report --report-format= --report-file= --fit= --model= --model-out= --fit-normals= --harmonics= --plot= --year-start= --wet-threshold= --rain-column= --date-column= --date-format= --missing= --station= --institution= --references= --station-column= --format= --units= --force --lat= --lon= --elev= --persistence= --mix= --gamma-shape= --year-variability= --month-variability= --dry-memory= --tail= --change= --scale-rain= --scale-wetdays= --ramp= --jobs= --sites= --network= --fit-network= --sites-out= --realizations= --name-template= --shard= --skip-existing --progress= --help -h --version -V" -- "$cur"))
        # An option that takes a value waits for it after its '='.
        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
      fi ;;
  esac
}
complete -F _ombrix ombrix
